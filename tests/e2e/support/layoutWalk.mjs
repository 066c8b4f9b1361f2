// The layout check of the real window: every view, every dialog and every step of the welcome dialog, and the Saves
// view with a backup listed, at 1200×760 and at the smallest window, 960×620, in the language a test file names
// (layout/LANGUAGE.test.mjs). A screen fails on texts that overlap each other or an image, texts clipped or spilling
// out of their box, texts with too little contrast against the pixels the web view drew behind them, buttons and
// fields in the browser's own look, tick boxes in the engine's drawing, things of the Account view that touch, lines
// drawn in two typefaces where an embedded face holds their letters, and a dialog below showing through the dialog
// on top. The Account view is walked with a service account (its devices listed) and with a local one. One launcher
// serves each language: every screen is surveyed at
// both sizes, the window resized between them; the screenshots of every screen are kept in the folder the test
// prints.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { BUILD_DIR, ENGLISH_SYSTEM, closeInOrder, dataFolder, findVisibleWindows, openLauncher, waitFor, waitForCompilerChecked, waitForViewDrawn, xdotoolOn } from '../harness.mjs';
import { contrastFaults, difference, encodePng, holdStill, maskLayer, surveyPage, windowImage } from './layoutSurvey.mjs';
import { serviceEnv, startStandin } from './standin.mjs';

const ARTEFACTS = path.join(process.env.ORVAN_ARTEFACTS ?? path.join(BUILD_DIR, 'artifacts'), 'layout');
const SIZES = [[1200, 760], [960, 620]];
const VIEWS = ['play', 'install', 'graphics', 'saves', 'achievements', 'account'];

let standin;

/** The layout tests of one language: one launcher for each window size, walked through every screen. */
export function layoutTests(language) {
  before(async () => {
    standin = await startStandin();
    await standin.control('/control/settings', { dev_codes: false, email_codes: true, resend_wait: 0 });
    mkdirSync(ARTEFACTS, { recursive: true });
    console.log(`layout screenshots: ${ARTEFACTS}`);
  });
  after(() => closeInOrder(standin));
  const sizes = SIZES.map(([width, height]) => `${width}×${height}`).join(' and ');
  test(`every screen in ${language} at ${sizes} is laid out, readable and drawn in our look`, async () => {
    const faults = await surveyLauncher(language);
    assert.deepEqual(faults, [], `${faults.length} layout faults in ${language}:\n${faults.join('\n')}`);
  });
}

/** One launcher in `language`, walked through every screen, each surveyed at every size; answers the faults. */
async function surveyLauncher(language) {
  const launcher = await openLauncher({
    settings: `ui_language = "${language}"\n`,
    env: { ...serviceEnv(standin), ...ENGLISH_SYSTEM },
    scriptTimeout: 60000,
  });
  const { session } = launcher;
  const page = (body, args) => session.execute(body, args);
  const call = (fn, ...args) => session.execute(`return (${fn})(...arguments);`, args);
  const faults = [];
  const atStep = (step) => waitFor(() => page(`return document.getElementById('welcome').dataset.atStep === arguments[0];`, [step]), `the ${step} step`, 20000);
  const shown = (id) => page('return !document.getElementById(arguments[0]).hidden;', [id]);
  const click = (selector) => page('document.querySelector(arguments[0]).click();', [selector]);
  const type = (id, value) => page(`const input = document.getElementById(arguments[0]);
    input.value = arguments[1];
    input.dispatchEvent(new Event('input', { bubbles: true }));`, [id, value]);
  // Runs `fn` in the page once its fonts are loaded; answers once the window shows what the page then holds
  // (three frames later).
  const settle = (fn, ...args) => session.executeAsync(`const done = arguments[arguments.length - 1];
    const args = [...arguments].slice(0, -1);
    document.fonts.ready.then(() => (${fn})(...args)).then(() =>
      requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true)))));`, args);
  let windowId = null;
  const shot = () => windowImage(launcher.display.display, windowId);
  // A new size is taken once the backdrop has been drawn again for it (it shows its moving layers until then).
  async function resize([width, height]) {
    xdotoolOn(launcher.display.display, ['windowsize', windowId, String(width), String(height)]);
    await waitFor(() => page(`const still = document.querySelector('#backdrop.is-baked canvas.veins-still');
      return innerWidth === arguments[0] && innerHeight === arguments[1]
        && still?.width === Math.round(innerWidth * devicePixelRatio) && still?.height === Math.round(innerHeight * devicePixelRatio);`,
    [width, height]), `the window at ${width}×${height} with its backdrop drawn`);
  }

  const began = Date.now();
  async function surveyAt(screen, [width, height]) {
    console.log(`${language} ${width}×${height} ${screen} at ${((Date.now() - began) / 1000).toFixed(1)} s`);
    await settle(holdStill);
    const seen = shot();
    writeFileSync(path.join(ARTEFACTS, `${language}-${width}x${height}-${screen}.png`), encodePng(seen));
    const found = await call(surveyPage);
    const scale = seen.width / found.width;
    const own = [...found.faults];
    await settle(maskLayer, true);
    own.push(...contrastFaults(found.texts, shot(), scale));
    await call(maskLayer, false);
    if (found.lower.length > 0 && found.cover) {
      // Both pictures leave out the drifting spores of the backdrop: held still, a spore can still be drawn a frame
      // apart in two pictures after the window changed its size.
      await settle(maskLayer, true, ['.spores']);
      const below = shot();
      await settle(maskLayer, true, ['.spores', ...found.lower]);
      const apart = difference(below, shot(), found.cover, scale);
      await call(maskLayer, false);
      if (apart) own.push(`${found.lower.join(', ')} shows through ${found.top}: ${apart.count} pixels at ${apart.at}`);
    }
    faults.push(...own.map((fault) => `${width}×${height} ${screen}: ${fault}`));
  }
  // Each screen at every size, the window resized between them; it stays at the last size until the next survey.
  async function survey(screen) {
    for (const size of SIZES) {
      await resize(size);
      await surveyAt(screen, size);
    }
  }

  console.log(`${language}: launcher started`);
  try {
    windowId = await waitFor(() => findVisibleWindows(launcher.display.display, ['--name', '^Orvan Launcher$'])[0], 'the window');
    await resize(SIZES[0]);
    // The pointer waits outside the window: a control that came under it between two screenshots would be drawn
    // hovered in one of them only.
    xdotoolOn(launcher.display.display, ['mousemove', '1599', '999']);

    // The welcome dialog of a first start, step by step; What's new waits below it.
    await atStep('choose');
    // What's new opens below the welcome screen on a first start; the keys stay in the welcome's step.
    await waitFor(() => shown('release-notes'), "What's new below the welcome");
    await settle(() => {});
    const focus = [await page(`return document.activeElement.closest('#welcome [data-step="choose"]') !== null;`)];
    xdotoolOn(launcher.display.display, ['windowactivate', '--sync', windowId]);
    for (let press = 0; press < 8; press += 1) {
      xdotoolOn(launcher.display.display, ['key', 'Tab']);
      focus.push(await page(`return document.activeElement.closest('#welcome') !== null;`));
    }
    if (focus.some((inside) => !inside))
      faults.push(`welcome-choose: the keyboard focus leaves the welcome step (inside after each Tab: ${focus.join(' ')})`);
    await survey('welcome-choose');
    await click('[data-welcome-go="local"]');
    await atStep('local');
    await survey('welcome-local');
    await click('[data-step="local"] [data-welcome-back]');
    await click('[data-welcome-go="signin"]');
    await atStep('signin');
    await type('signin-email', 'wren@example.test');
    await survey('welcome-signin');
    await click('[data-step="signin"] [data-welcome-back]');
    await click('[data-welcome-go="create"]');
    await atStep('create');
    await type('create-gamertag', 'Wren');
    await type('create-email', `wren-${language}@example.test`);
    await page(`document.getElementById('create-consent').checked = true;`);
    await survey('welcome-create');
    await click('#create-submit');
    await atStep('code');
    await survey('welcome-code');
    // The service now sends its codes along, so the next request goes on to the done step by itself.
    await standin.control('/control/settings', { dev_codes: true });
    await click('[data-step="code"] [data-welcome-back]');
    await atStep('create');
    await click('#create-submit');
    await atStep('done');
    await standin.control('/control/settings', { dev_codes: false });
    await survey('welcome-done');
    await click('[data-step="done"] [data-welcome-close]');
    await waitFor(() => shown('release-notes'), "What's new");
    await survey('whats-new');

    // The update question over What's new.
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      Promise.all([import('./main.js'), import('./updateFlow.js')]).then(([main, flow]) => {
        main.state.update = { version: '9.9.9', currentVersion: main.state.launcherVersion,
          items: ['Faster starts', 'The saves view shows the time of each checkpoint'] };
        flow.askForUpdate();
        done(true);
      });`);
    await waitFor(() => shown('update-confirm'), 'the update question');
    await survey('update-question');
    await session.executeAsync(`const done = arguments[arguments.length - 1];
      document.getElementById('update-confirm-no').click();
      Promise.all([import('./main.js'), import('./updateFlow.js')]).then(([main, flow]) => {
        main.state.update = null;
        flow.renderUpdate();
        done(true);
      });`);
    await waitFor(async () => !(await shown('update-confirm')), 'the update question to close');
    await click('#release-notes-dismiss');
    await waitFor(async () => !(await shown('release-notes')), "What's new to close");

    const showView = async (name) => {
      await session.executeAsync(`const done = arguments[arguments.length - 1];
        import('./main.js').then((main) => main.showView(arguments[0])).then(() => done(true), () => done(false));`, [name]);
      await waitForViewDrawn(session);
    };
    for (const view of VIEWS) {
      await showView(view);
      // The Account view of the service account, once it lists the devices.
      if (view === 'account') await waitFor(() => shown('account-devices-panel'), 'the devices listed');
      await survey(`view-${view}`);
    }

    // The Saves view with a backup of the player's saves listed.
    const profile = path.join(dataFolder(launcher.home.home), 'Saves', 'B13EBABEBABEBABE', '3E7B19C4');
    mkdirSync(profile, { recursive: true });
    writeFileSync(path.join(profile, 'checkpoint0.sav'), Buffer.alloc(4096, 7));
    await showView('saves');
    await click('#btn-backup-saves');
    await waitFor(() => page('return document.querySelector("#backups-list .backup-item") !== null;'), 'the backup listed', 30000);
    await page(`document.getElementById('backups-list').scrollIntoView({ block: 'center' });`);
    await survey('saves-backup');

    // Report a problem, open.
    await showView('install');
    await waitForCompilerChecked(session);
    await click('#diagnostic-open');
    await waitFor(async () => (await shown('diagnostic-plan')) || shown('diagnostic-result'), 'the report plan', 90000);
    await page(`document.getElementById('diagnostic-plan').scrollIntoView({ block: 'center' });`);
    await survey('report-a-problem');
    await click('#diagnostic-cancel');

    // The account's dialogs.
    await showView('account');
    await waitFor(() => page(`return !document.getElementById('account-change-email').disabled;`), 'the account read');
    await click('#account-change-email');
    await atStep('email');
    await type('new-email', 'wren.new@example.test');
    await survey('account-email');
    await click('[data-step="email"] [data-welcome-close]');
    await click('#account-delete');
    await atStep('delete');
    await survey('account-delete');
    await click('[data-step="delete"] [data-welcome-close]');
    await standin.control('/control/web-link', { code: 'ABCD-EFGH', browser: 'Firefox on Linux', place: 'Lyon, France' });
    await click('#account-approve-browser');
    await atStep('approve');
    await type('approve-code', 'ABCDEFGH');
    await survey('account-approve');
    await click('[data-step="approve"] [type=submit]');
    await atStep('approve-confirm');
    await survey('account-approve-confirm');
    await click('#approve-refuse');
    await waitFor(async () => !(await shown('welcome')), 'the dialog to close');

    // A local account: its Account view and the dialogs it opens to create an account or sign in.
    await click('#account-sign-out');
    await atStep('choose');
    await click('[data-welcome-go="local"]');
    await atStep('local');
    await click('[data-step="local"] [type=submit]');
    await waitFor(async () => !(await shown('welcome')), 'the welcome to close');
    await showView('account');
    await waitFor(() => shown('account-local'), 'the local account');
    await survey('view-account-local');
    await click('[data-account-open="create"]');
    await atStep('create');
    await survey('account-create');
    await click('[data-step="create"] [data-welcome-back]');
    await click('[data-account-open="signin"]');
    await atStep('signin');
    await survey('account-signin');
    await click('[data-step="signin"] [data-welcome-back]');
    await waitFor(async () => !(await shown('welcome')), 'the dialog to close');
  } catch (error) {
    faults.push(`the walk stopped: ${error.message}`);
  } finally {
    await closeInOrder(launcher.session, launcher.driver, launcher.display, launcher.home);
  }
  return faults;
}
