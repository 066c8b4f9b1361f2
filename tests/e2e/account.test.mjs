// A new player creates an account in the real launcher: with the stand-in service on 127.0.0.1 sending
// development codes, the first start shows the welcome dialog, the create step reaches the done step, and the
// Account section shows gamertag#tag with this device.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { closeInOrder, findVisibleWindows, launcherEnv, startDisplay, startLauncher, temporaryHome, waitFor, xdotoolOn } from './harness.mjs';
import { serviceEnv, startStandin } from './support/standin.mjs';

let standin;
let display, home, driver, session;

before(async () => {
  standin = await startStandin();
  await standin.control('/control/settings', { dev_codes: true, email_codes: true });
  home = temporaryHome();
  display = await startDisplay();
  ({ driver, session } = await startLauncher(launcherEnv(display.display, home.home, serviceEnv(standin))));
});

after(() => closeInOrder(session, driver, display, standin, home));

const inPage = (body) => session.execute(body);

test('a first start creates an account with a development code and Account shows gamertag#tag and This device', async () => {
  await waitFor(() => inPage(`return document.getElementById('welcome').dataset.atStep === 'choose';`), 'the welcome dialog');
  await inPage(`
    document.querySelector('[data-welcome-go="create"]').click();
    const set = (id, value) => {
      const input = document.getElementById(id);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    };
    set('create-gamertag', 'Wren');
    set('create-email', 'wren@example.test');
    document.getElementById('create-consent').checked = true;
    document.getElementById('create-submit').click();
  `);
  await waitFor(() => inPage(`return document.getElementById('welcome').dataset.atStep === 'done';`), 'the done step', 20000);
  const done = await inPage(`return [document.getElementById('done-name').textContent, document.getElementById('done-tag').textContent];`);
  assert.equal(done[0], 'Wren');
  assert.match(done[1], /^#\d{4}$/);
  await inPage(`document.querySelector('[data-step="done"] [data-welcome-close]').click();
    document.querySelector('.nav-item[data-view="account"]').click();`);
  await waitFor(() => inPage(`return !document.getElementById('account-devices-panel').hidden;`), 'the devices');
  const shown = await inPage(`return {
    name: document.getElementById('account-name').textContent + document.getElementById('account-tag').textContent,
    badge: document.getElementById('account-badge').dataset.state,
    devices: [...document.querySelectorAll('#account-devices li')].map((li) => li.textContent),
  };`);
  assert.equal(shown.name, `Wren${done[1]}`);
  assert.equal(shown.badge, 'ok');
  assert.equal(shown.devices.length, 1);
  assert.match(shown.devices[0], /This device$/);
  const accounts = await standin.control('/control/accounts');
  assert.deepEqual(accounts.map((a) => `${a.gamertag}#${a.tag}`), [`Wren${done[1]}`]);
});

test('Escape on the keyboard closes Change email, Delete account and Approve a browser, the focus back on their button', async () => {
  const windowId = await waitFor(() => findVisibleWindows(display.display, ['--name', '^Orvan Launcher$'])[0], 'the window');
  await inPage(`document.querySelector('.nav-item[data-view="account"]').click();`);
  await waitFor(() => inPage(`return !document.getElementById('account-delete').disabled;`), 'the account read');
  for (const [button, step] of [['account-change-email', 'email'], ['account-delete', 'delete'], ['account-approve-browser', 'approve']]) {
    await inPage(`document.getElementById('${button}').focus(); document.getElementById('${button}').click();`);
    await waitFor(() => inPage(`return document.getElementById('welcome').dataset.atStep === '${step}';`), `the ${step} dialog`);
    xdotoolOn(display.display, ['windowactivate', '--sync', windowId]);
    xdotoolOn(display.display, ['key', 'Escape']);
    await waitFor(() => inPage(`return document.getElementById('welcome').hidden;`), `the ${step} dialog to close on Escape`);
    await waitFor(() => inPage(`return document.activeElement.id === '${button}';`), `the focus back on ${button}`);
  }
});

test('the service in maintenance with a hostile notice: the state line warns, nothing runs, a link goes to the opener', async () => {
  const notice = '<b onclick="window.__ran=1">Maintenance</b><script>window.__ran=2</script><img src=x onerror="window.__ran=3">' +
    ' <a href="https://tavrine.example/news">news</a>';
  // What's new follows the welcome dialog on a first start; the player closes it.
  await waitFor(() => inPage(`const notes = document.getElementById('release-notes');
    if (!notes.hidden) document.getElementById('release-notes-dismiss').click();
    return notes.hidden;`), "What's new to close");
  await standin.control('/control/status', { maintenance: true, motd: notice, warnings: [] });
  await session.executeAsync(`const done = arguments[arguments.length - 1];
    import('./servicePanel.js').then((service) => service.refreshService()).then(() => done(true), () => done(false));`);
  const seen = await inPage(`return {
    state: document.getElementById('tavrine-state').dataset.state,
    text: document.getElementById('tavrine-state-text').textContent,
    body: document.querySelector('#tavrine-notices .tavrine-notice-body')?.textContent ?? null,
    tags: [...document.querySelectorAll('#tavrine-notices .tavrine-notice-body *')].map((e) => e.localName),
    ran: window.__ran ?? null,
  };`);
  assert.deepEqual(seen, { state: 'warn', text: 'In maintenance', body: 'Maintenance news', tags: ['b', 'a'], ran: null });
  const before = await inPage('return location.href;');
  await session.click(await session.findElement('#tavrine-notices a'));
  assert.equal(await inPage('return location.href;'), before);
});
