// Stand-in default handlers for web addresses in a test HOME: one that records what it is given, so that an opened
// page can be seen and nothing leaves the machine, and one that cannot run, so that opening fails.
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
  chooseHandler(home, script, schemes);
  return opened;
}

/** Makes a program that cannot run (it is not executable) the handler of `schemes` under `home`. */
export function installBrokenBrowser(home, schemes = ['http', 'https']) {
  const script = path.join(home, 'fake-browser.sh');
  writeFileSync(script, 'not a program\n', { mode: 0o644 });
  chooseHandler(home, script, schemes);
}

function chooseHandler(home, script, schemes) {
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
}
