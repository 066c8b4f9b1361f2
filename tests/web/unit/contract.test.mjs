// The contract between the bridge module and the core: every command platform.js calls is in the dispatcher's
// table (printed by the build's dump-commands), with the keys the table reads and values of the kinds it accepts,
// and every command of the table has its function.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { installRecordingBridge } from '../support/recordingBridge.mjs';

const root = fileURLToPath(new URL('../../../', import.meta.url));
const dumper = join(process.env.ORVAN_BUILD_DIR ?? join(root, 'build'), 'dump-commands');
assert.ok(existsSync(dumper), `${dumper} is missing: build the core first (scripts/build)`);
const table = new Map(JSON.parse(execFileSync(dumper, { encoding: 'utf8' })).map((command) => [command.name, command]));

const bridge = installRecordingBridge();
const platform = await import('../../../src/platform.js');

// The parameters each function is called with; functions not listed take none.
const settings = {
  gameFolder: null, userName: 'Ann', fullscreen: true, graphics: { renderResolution: 'auto' }, uiLanguage: 'auto',
  gameLanguage: null, gameLanguageChosen: false, achievementsView: 'list', seenReleaseNotes: null, gpu: null,
  savesFolder: '/s', minimizeWhilePlaying: true, account: null, overlayKey: 'F1',
};
const PARAMETERS = {
  checkGameFolder: ['/games/sr3'],
  saveSettings: [settings],
  changeSavesFolder: ['/saves'],
  restoreSaveBackup: ['backup_1700000000_manual'],
  installDlc: ['/dlc/pack.zip'],
  removeDlc: ['emberTide'],
  getAchievements: [{ gameFolder: null, gameLanguage: null, uiLocale: 'en' }],
  showBuildLog: ['/build/build.log'],
  createDiagnostic: [['summary.txt'], ['line']],
  tavrineSignIn: ['Ann'],
  tavrineRequestCode: [{ purpose: 'create', email: 'a@b.c', language: 'en' }],
  tavrineVerify: [{ purpose: 'create', email: 'a@b.c', code: null }],
  tavrineRemoveDevice: ['key'],
  tavrineEmailCode: ['a@b.c', 'en'],
  tavrineChangeEmail: ['a@b.c', '123456'],
  tavrineDeleteCode: ['en'],
  tavrineWebLink: ['ABCD-1234', 'en'],
  tavrineWebLinkAnswer: ['ABCD-1234', true],
  tavrineVerifyEmailCode: ['en'],
  tavrineVerifyEmail: ['123456'],
  tavrineDelete: [null],
  tavrineFriends: ['/v1/friends'],
  joinRoom: ['ABCD-1234'],
  openTavrineBlog: ['en'],
  openNoticeLink: ['https://example.org'],
  setTavrineServer: ['production'],
};
const NOT_COMMANDS = new Set(['getAppVersion', 'onPathDropped', 'failureText']);

const KIND_CHECKS = {
  text: (v) => typeof v === 'string',
  optionalText: (v) => v === undefined || v === null || typeof v === 'string',
  boolean: (v) => typeof v === 'boolean',
  optionalBoolean: (v) => v === undefined || v === null || typeof v === 'boolean',
  textList: (v) => Array.isArray(v) && v.every((item) => typeof item === 'string'),
  anyJson: (v) => v !== undefined,
  settings: (v) =>
    v !== null && typeof v === 'object' && typeof v.uiLanguage === 'string' &&
    typeof v.fullscreen === 'boolean' && typeof v.gameLanguageChosen === 'boolean',
};
const OPTIONAL = new Set(['optionalText', 'optionalBoolean']);

const commandFunctions = Object.entries(platform).filter(
  ([name, value]) => typeof value === 'function' && !/^on[A-Z]/.test(name) && !NOT_COMMANDS.has(name),
);

test('the table has 62 commands and platform.js one function for each', () => {
  assert.equal(table.size, 62);
  const called = new Map();
  for (const [name, fn] of commandFunctions) {
    const before = bridge.calls.length;
    fn(...(PARAMETERS[name] ?? [])).catch(() => {});
    assert.equal(bridge.calls.length, before + 1, `${name} makes one call`);
    called.set(bridge.calls.at(-1).cmd, name);
  }
  assert.deepEqual([...called.keys()].sort(), [...table.keys()].sort());
});

test('each call sends the keys its table entry reads, with values of their kinds', () => {
  for (const { cmd, args } of bridge.calls) {
    const command = table.get(cmd);
    assert.ok(command, `${cmd} is not in the command table`);
    if (command.args.length === 0) {
      assert.equal(args, undefined, `${cmd} takes no arguments and is called without an object`);
      continue;
    }
    const sent = JSON.parse(JSON.stringify(args));
    const known = new Set(command.args.map((arg) => arg.key));
    for (const key of Object.keys(sent)) assert.ok(known.has(key), `${cmd} sends ${key}, which the core does not read`);
    for (const { key, kind } of command.args) {
      if (!OPTIONAL.has(kind)) assert.ok(Object.hasOwn(sent, key), `${cmd} must send ${key}`);
      assert.ok(KIND_CHECKS[kind](sent[key]), `${cmd}.${key} should be ${kind}, is ${JSON.stringify(sent[key])}`);
    }
  }
});
