// The decisions of the Play, Installation and Graphics views, as tables: the main button (first matching row
// wins), the tiles, the platform wording, launch and build failures as messages, shader progress lines, the
// compiler and runtime panels, the automatic game language, the card choice and the build card's bar.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  compilerTile,
  gameTile,
  launchButton,
  launchErrorMessage,
  parseShaderProgress,
  platformWording,
  runtimeTile,
} from '../../../src/play.js';
import { automaticGameLanguage, buildErrorMessage, compilerPanel, editionReport, runtimeLine } from '../../../src/install.js';
import { automaticSize, gpuOptions } from '../../../src/graphics.js';
import { advanceBuild, beginBuild, buildPercent, secondsLeft } from '../../../src/buildProgress.js';

const OK = { status: 'ok', folder: '/g', versionName: 'World', mediaId: '5A5A0001' };
const runtime = (fields) => ({ installed: false, buildFound: false, updateAvailable: false, source: 'none', updateKind: null, ...fields });
const view = (fields = {}) => ({ gameCheck: OK, game: 'idle', installingRuntime: false, runtime: runtime({}), compiler: null, ...fields });

describe('the main button', () => {
  const KIT = (fields) => runtime({ buildFound: true, source: 'kit', ...fields });
  const BUILD = (fields) => runtime({ buildFound: true, source: 'build', ...fields });
  const cases = [
    ['no game files', { gameCheck: null }, ['play.install', 'play.installSub', true, false]],
    ['an unsupported copy', { gameCheck: { status: 'unsupportedVersion' } }, ['play.install', 'play.installSub', true, false]],
    ['no game files while a kit build runs', { gameCheck: null, installingRuntime: true, runtime: KIT({}) }, ['play.install', 'play.installSub', true, true]],
    ['kit build running', { installingRuntime: true, runtime: KIT({}) }, ['play.building', 'play.buildingSub', false, true]],
    ['kit not built', { runtime: KIT({}) }, ['play.installRuntime', 'play.installRuntimeSub', false, false]],
    ['kit update by link', { runtime: KIT({ installed: true, updateAvailable: true, updateKind: 'link' }) }, ['play.update', 'play.updateLinkSub', false, false]],
    ['kit update by build', { runtime: KIT({ installed: true, updateAvailable: true, updateKind: 'build' }) }, ['play.update', 'play.updateBuildSub', false, false]],
    ['kit not built but the game runs', { game: 'running', runtime: KIT({}) }, ['play.running', null, false, true]],
    ['kit ready', { runtime: KIT({ installed: true }) }, ['play.launch', null, false, false]],
    ['developer build newer', { runtime: BUILD({ installed: true, updateAvailable: true }) }, ['play.launch', 'play.runtimeWillInstall', false, false]],
    ['developer build not copied', { runtime: BUILD({}) }, ['play.launch', 'play.runtimeWillInstall', false, false]],
    ['developer install running', { installingRuntime: true, runtime: BUILD({}) }, ['play.launch', 'play.runtimeWillInstall', false, true]],
    ['starting', { game: 'starting', runtime: BUILD({ installed: true }) }, ['play.launching', null, false, true]],
    ['running', { game: 'running', runtime: BUILD({ installed: true }) }, ['play.running', null, false, true]],
    ['preparing shaders', { game: 'preparing', runtime: BUILD({ installed: true }) }, ['play.launch', null, false, true]],
    ['no runtime at all', { runtime: runtime({}) }, ['play.launch', null, false, false]],
  ];
  for (const [name, fields, [label, sub, install, disabled]] of cases)
    test(name, () => assert.deepEqual(launchButton(view(fields)), { label, sub, install, disabled }));
});

describe('the tiles', () => {
  test('game files', () => {
    assert.deepEqual(gameTile(view({ gameCheck: null })), { state: 'warn', key: 'status.noFolder', vars: {} });
    assert.deepEqual(gameTile(view()), { state: 'ok', key: 'status.xexFound', vars: OK });
    const wrong = { status: 'wrongGame', titleId: '41560817' };
    assert.deepEqual(gameTile(view({ gameCheck: wrong })), { state: 'warn', key: 'install.wrongGame', vars: wrong });
  });

  test('compiler', () => {
    assert.deepEqual(compilerTile(view()), { state: 'warn', key: 'status.compilerChecking', text: null });
    assert.deepEqual(compilerTile(view({ compiler: { status: 'missing' } })), { state: 'warn', key: 'status.compilerMissing', text: null });
    assert.deepEqual(compilerTile(view({ compiler: { status: 'ready', version: 'clang 19.1.7' } })), { state: 'ok', key: null, text: 'clang 19.1.7' });
  });

  const cases = [
    ['nothing found', runtime({}), false, ['idle', 'status.runtimeMissing']],
    ['build found, not installed', runtime({ buildFound: true, source: 'build' }), false, ['warn', 'status.runtimeNotInstalled']],
    ['installed, update ready', runtime({ buildFound: true, installed: true, updateAvailable: true, source: 'build' }), false, ['warn', 'status.runtimeUpdate']],
    ['installed and current', runtime({ buildFound: true, installed: true, source: 'build' }), false, ['ok', null]],
    ['installed without a build', runtime({ installed: true, source: 'none' }), false, ['ok', null]],
    ['kit not built', runtime({ buildFound: true, source: 'kit' }), false, ['idle', 'status.runtimeNotBuilt']],
    ['kit update', runtime({ buildFound: true, installed: true, updateAvailable: true, source: 'kit' }), false, ['warn', 'status.runtimeUpdateKit']],
    ['kit building', runtime({ buildFound: true, source: 'kit' }), true, ['progress', 'status.runtimeBuilding']],
    ['developer install running is not building', runtime({ buildFound: true, source: 'build' }), true, ['warn', 'status.runtimeNotInstalled']],
  ];
  for (const [name, status, installing, [state, key]] of cases)
    test(`runtime: ${name}`, () => assert.deepEqual(runtimeTile(view({ runtime: status, installingRuntime: installing })), { state, key }));
});

describe('platform wording', () => {
  const own = platformWording(null).runtime.split(' ')[1];
  const cases = [
    ['no system description yet: this build is Linux', null, ['Linux', 'Linux', 'Linux', `Linux ${own}`]],
    ['Linux', { os: 'linux', arch: 'aarch64' }, ['Linux', 'Linux', 'Linux', 'Linux aarch64']],
    ['Windows', { os: 'windows', arch: 'x86_64' }, ['Windows', 'Windows', 'Windows', 'Windows x86_64']],
    ['macOS', { os: 'macos', arch: 'arm64' }, [null, 'macOS', 'Apple Silicon', 'macOS arm64']],
    ['a description with an architecture only', { arch: 'riscv64' }, ['Linux', 'Linux', 'Linux', 'Linux riscv64']],
  ];
  for (const [name, system, [pc, eyebrow, target, runtimeName]] of cases)
    test(name, () => assert.deepEqual(platformWording(system), { pc, eyebrow, target, runtime: runtimeName }));
  test('names no other platform before the description', () => assert.ok(own.length > 0 && !/mac|windows/i.test(JSON.stringify(platformWording(null)))));
});

describe('launch failures', () => {
  const cases = [
    [{ kind: 'runtimeMissing' }, 'log.runtimeMissing', {}],
    [{ kind: 'alreadyRunning' }, 'log.alreadyRunning', {}],
    [{ kind: 'savesUnavailable', detail: 'cannot create /s' }, 'log.savesUnavailable', { detail: 'cannot create /s' }],
    [{ kind: 'savesUnavailable' }, 'log.savesUnavailable', { detail: '' }],
    [{ kind: 'startFailed', detail: 'exec failed' }, 'log.startFailed', { detail: 'exec failed' }],
    ['plain text', 'log.startFailed', { detail: 'plain text' }],
    [{ kind: 'other' }, 'log.startFailed', { detail: '{"kind":"other"}' }],
    [null, 'log.startFailed', { detail: 'null' }],
  ];
  for (const [error, key, vars] of cases)
    test(JSON.stringify(error), () => assert.deepEqual(launchErrorMessage(error), { key, vars }));
});

describe('build failures', () => {
  const cases = [
    [{ kind: 'noCompiler' }, 'log.buildNoCompiler', {}],
    [{ kind: 'noKit' }, 'log.buildNoKit', {}],
    [{ kind: 'wrongKit', detail: { reason: 'format 2' } }, 'log.buildWrongKit', { detail: 'format 2' }],
    [{ kind: 'unsupportedGame' }, 'log.buildUnsupportedGame', {}],
    [{ kind: 'notEnoughSpace', detail: { neededMb: 900, freeMb: 12 } }, 'log.buildNoSpace', { needed: 900, free: 12 }],
    [{ kind: 'stepFailed', detail: { phase: 'linking', summary: 'ld: missing', log: '/b/build.log' } }, 'log.buildStepFailed',
      { step: { key: 'log.buildStep.linking' }, summary: 'ld: missing', log: '/b/build.log' }],
    [{ kind: 'alreadyRunning' }, 'log.buildBusy', {}],
    [{ kind: 'io', detail: 'cannot write /r' }, 'log.installFailed', { detail: 'cannot write /r' }],
    ['the runtime folder cannot be resolved', 'log.installFailed', { detail: 'the runtime folder cannot be resolved' }],
  ];
  for (const [error, key, vars] of cases)
    test(JSON.stringify(error), () => {
      const message = buildErrorMessage(error);
      assert.equal(message.key, key);
      assert.deepEqual(message.vars, vars);
    });
  test('a failed step keeps its log for the card\'s button', () =>
    assert.equal(buildErrorMessage({ kind: 'stepFailed', detail: { phase: 'compiling', summary: 's', log: '/l' } }).log, '/l'));
});

describe('shader progress lines', () => {
  const cases = [
    ['ORVAN_SHADERS 12 300', { done: 12, total: 300 }],
    ['  ORVAN_SHADERS 12 300  ', { done: 12, total: 300 }],
    ['ORVAN_SHADERS 7', { done: 7, total: 7 }],
    ['ORVAN_SHADERS_DONE 300', { done: 300, total: 300 }],
    ['ORVAN_SHADERS_DONE 300 400', { done: 300, total: 300 }],
    ['ORVAN_SHADERS 1 2 trailing words', { done: 1, total: 2 }],
    ['ORVAN_SHADERS', null],
    ['ORVAN_SHADERS x 2', null],
    ['progress ORVAN_SHADERS 1 2', null],
    ['ORVAN_SHADERSX 1', null],
  ];
  for (const [line, expected] of cases) test(JSON.stringify(line), () => assert.deepEqual(parseShaderProgress(line), expected));
});

describe('the Installation panels', () => {
  const ready = { status: 'ready', version: 'clang 19.1.7' };
  const apt = { status: 'missing', found: null, problem: null, install: { kind: 'packageManager', manager: 'apt-get', command: [] }, manual: 'apt-get install clang' };
  const runtimeCases = [
    ['installing', { installingRuntime: true }, ['progress', 'install.installingRuntime']],
    ['no build', {}, ['idle', 'install.runtimeNoBuild']],
    ['kit, no compiler', { runtime: runtime({ buildFound: true, source: 'kit' }) }, ['warn', 'install.runtimeNeedsCompiler']],
    ['kit, compiler ready', { runtime: runtime({ buildFound: true, source: 'kit' }), compiler: ready }, ['pending', 'install.runtimeNotBuilt']],
    ['kit link update', { runtime: runtime({ buildFound: true, installed: true, updateAvailable: true, updateKind: 'link', source: 'kit' }) }, ['pending', 'install.runtimeUpdateLink']],
    ['kit build update', { runtime: runtime({ buildFound: true, installed: true, updateAvailable: true, updateKind: 'build', source: 'kit' }) }, ['pending', 'install.runtimeUpdateBuild']],
    ['build not copied', { runtime: runtime({ buildFound: true, source: 'build' }) }, ['warn', 'install.runtimeNotInstalled']],
    ['build newer', { runtime: runtime({ buildFound: true, installed: true, updateAvailable: true, source: 'build' }) }, ['pending', 'install.runtimeUpdate']],
    ['current', { runtime: runtime({ buildFound: true, installed: true, source: 'build' }) }, ['ok', 'install.runtimeInstalled']],
  ];
  for (const [name, fields, [state, key]] of runtimeCases)
    test(`runtime: ${name}`, () => assert.deepEqual(runtimeLine(view(fields)), { state, key }));

  const compilerCases = [
    ['not asked yet', null, '', ['progress', 'install.compilerChecking', false, false]],
    ['checking again', apt, 'checking', ['progress', 'install.compilerChecking', false, false]],
    ['installing', apt, 'installing', ['progress', 'install.compilerInstalling', false, false]],
    ['ready', ready, '', ['ok', 'install.compilerReady', false, false]],
    ['missing with apt-get', apt, '', ['warn', 'install.compilerMissing', true, true]],
    ['missing, manual only', { ...apt, install: { kind: 'manual' } }, '', ['warn', 'install.compilerMissing', false, true]],
    ['missing while its installer runs', { ...apt, installerRunning: true }, '', ['warn', 'install.compilerMissing', false, true]],
    ['an unusable compiler', { ...apt, found: 'clang++-14', problem: 'too old' }, '', ['warn', 'install.compilerUnusable', true, true]],
  ];
  for (const [name, report, action, [state, key, install, manual]] of compilerCases)
    test(`compiler: ${name}`, () => {
      const panel = compilerPanel(report, action);
      assert.deepEqual([panel.state, panel.key, panel.install, panel.manual], [state, key, install, manual]);
    });
  test('the unusable compiler names itself and its problem', () =>
    assert.deepEqual(compilerPanel({ ...apt, found: 'clang++-14', problem: 'too old' }).vars, { found: 'clang++-14', problem: 'too old' }));

  const languageCases = [
    ['the interface language when the copy has it', [['INT', 'FRA', 'DEU'], 'fr', null, false], 'FRA'],
    ['a regional interface language by its base', [['INT', 'ESN'], 'es-419', null, false], 'ESN'],
    ['English when the interface language is missing', [['FRA', 'INT'], 'ja', null, false], 'INT'],
    ['the first language without English', [['FRA', 'DEU'], 'ja', null, false], 'FRA'],
    ['the player\'s choice when the copy has it', [['INT', 'FRA'], 'en', 'FRA', true], 'FRA'],
    ['not a choice the copy lacks', [['INT', 'FRA'], 'fr', 'DEU', true], 'FRA'],
    ['an automatic choice follows the interface', [['INT', 'FRA'], 'fr', 'INT', false], 'FRA'],
    ['no languages keep the value', [[], 'fr', 'DEU', true], 'DEU'],
  ];
  for (const [name, args, expected] of languageCases)
    test(`game language: ${name}`, () => assert.equal(automaticGameLanguage(...args), expected));

  test('the edition report holds both digests as plain lines', () => {
    const report = editionReport({ status: 'unsupportedVersion', titleId: '3E7B19C4', mediaId: '1234ABCD', xexSha256: 'aa', imageSha256: 'bb', languages: ['INT'] }, '0.6.14');
    assert.equal(report, 'Title ID: 3E7B19C4\nMedia ID: 1234ABCD\ndefault.xex SHA-256: aa\nDisc image SHA-256: bb\nLanguages: INT\nLauncher: 0.6.14');
  });
});

describe('Graphics choices', () => {
  const t = (key, vars) => (vars ? `${key}(${Object.values(vars).join(',')})` : key);
  test('cards: Automatic with the runtime\'s pick, then each card with its kind', () => {
    const gpus = { devices: [{ name: 'A', uuid: 'a', type: 'integrated' }, { name: 'B', uuid: 'b', type: 'discrete' }, { name: 'C', uuid: 'c', type: 'cpu' }], automatic: 'b' };
    assert.deepEqual(gpuOptions(gpus, null, t), [['', 'graphics.gpuAuto(B)'], ['a', 'A · graphics.gpuIntegrated'], ['b', 'B · graphics.gpuDiscrete'], ['c', 'C']]);
  });
  test('a chosen card the list lacks stays a choice, so drawing never drops it; Automatic names no unknown card', () =>
    assert.deepEqual(gpuOptions({ devices: [], automatic: null }, 'gone', t), [['', 'graphics.gpuAutoUnknown'], ['gone', 'gone']]));
  const sizes = [
    ['no system: the console\'s own size', null, { width: 3840, height: 2160 }, '1280x720'],
    ['a 1080p screen', { os: 'linux' }, { width: 1920, height: 1080 }, '1920x1080'],
    ['a 1440p screen', { os: 'linux' }, { width: 2560, height: 1440 }, '2560x1440'],
    ['a 4K screen', { os: 'linux' }, { width: 3840, height: 2160 }, '3840x2160'],
    ['a small screen', { os: 'linux' }, { width: 1024, height: 600 }, '1280x720'],
  ];
  for (const [name, system, screen, expected] of sizes)
    test(`automatic size: ${name}`, () => assert.equal(automaticSize(system, screen), expected));
});

describe('the build card', () => {
  test('the bar moves through the phases and fills the compile range by its counts', () => {
    let build = beginBuild(0);
    assert.equal(buildPercent(build), 0);
    build = advanceBuild(build, { phase: 'translating', done: 0, total: 0 }, 10);
    assert.equal(buildPercent(build), 5);
    build = advanceBuild(build, { phase: 'compiling', done: 0, total: 10 }, 1000);
    assert.equal(buildPercent(build), 15);
    assert.equal(secondsLeft(build, 1000), null);
    build = advanceBuild(build, { phase: 'compiling', done: 5, total: 10 }, 11000);
    assert.equal(buildPercent(build), 52.5);
    assert.equal(secondsLeft(build, 11000), 10);
    build = advanceBuild(build, { phase: 'linking', done: 0, total: 0 }, 21000);
    assert.equal(buildPercent(build), 90);
    assert.equal(secondsLeft(build, 21000), null);
  });
});
