// A stand-in default handler for web addresses in a test HOME, so that an opened page can be seen and nothing
// leaves the machine.
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';

/**
 * Makes the stand-in browser the handler of `schemes` under `home` (a script with its desktop entry and the
 * default-application choices). Answers the file it appends each address it is given to, one a line; the file
 * exists once the first address has come.
 */
export function installFakeBrowser(home, schemes = ['http', 'https']) {
  const opened = path.join(home, 'opened.txt');
  const script = path.join(home, 'fake-browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
  const applications = path.join(home, '.local/share/applications');
  mkdirSync(applications, { recursive: true });
  writeFileSync(
    path.join(applications, 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %u\n` +
      `MimeType=${schemes.map((scheme) => `x-scheme-handler/${scheme};`).join('')}\nNoDisplay=true\n`,
  );
  mkdirSync(path.join(home, '.config'), { recursive: true });
  writeFileSync(
    path.join(home, '.config/mimeapps.list'),
    `[Default Applications]\n${schemes.map((scheme) => `x-scheme-handler/${scheme}=fake-browser.desktop\n`).join('')}`,
  );
  return opened;
}
