// The one way the main window's pages reach the core: one function per command, one subscriber per event.
// Each function names its command, puts its arguments under the command's keys and hands back the core's answer or
// failure exactly as it comes: nothing here catches, converts, retries or times out. A page that shows a failure as
// text does so through `failureText`.

// The host's bridge, read once. Opened outside the launcher (a plain browser while designing the pages) there is
// none: commands then call nothing and answer null, and subscribers never fire.
const api = globalThis.window?.__ORVAN__ ?? null;

/** True when the pages run inside the launcher. */
export const isNativeApp = api !== null;

/**
 * A failure as a page shows it: a text as it is, else the failure's `detail` text, else an error's message, else the
 * failure written as JSON. The core fails with a text or with {kind, detail}; pages that tell kinds apart do so
 * before they fall back on this.
 */
export function failureText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    if (typeof error.detail === 'string') return error.detail;
    if (typeof error.message === 'string') return error.message;
  }
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

function call(command, args) {
  if (!api) return Promise.resolve(null);
  return args === undefined ? api.core.invoke(command) : api.core.invoke(command, args);
}

function subscribe(event, listener, withPayload = true) {
  if (!api) return Promise.resolve(() => {});
  return api.event.listen(event, (message) => (withPayload ? listener(message?.payload) : listener()));
}

// Game recognition and compiler
export const pickGameFolder = () => call('pick_game_folder');
export const pickGameImage = () => call('pick_game_image');
export const checkGameFolder = (path) => call('check_game_folder', { path });
export const getCompilerStatus = () => call('get_compiler_status');
export const installCompiler = () => call('install_compiler');

// Settings and system
export const loadSettings = () => call('load_settings');
export const saveSettings = (settings) => call('save_settings', { settings });
export const getSystemInfo = () => call('get_system_info');

// Runtime and play
export const getRuntimeStatus = () => call('get_runtime_status');
export const installRuntime = () => call('install_runtime');
export const launchGame = (joinCode = null, offline = false) => call('launch_game', { joinCode, offline });
export const prepareShaders = () => call('prepare_shaders');
export const shaderStorageBytes = () => call('shader_storage_bytes');
export const listGpus = () => call('list_gpus');

// Saves
export const pickSavesFolder = () => call('pick_saves_folder');
export const changeSavesFolder = (folder, replace = false) => call('change_saves_folder', { folder, replace });
export const openSavesFolder = () => call('open_saves_folder');
export const getSaveStatus = () => call('get_save_status');
export const repairSaves = () => call('repair_saves');
export const resetSaves = () => call('reset_saves');
export const createSaveBackup = () => call('create_save_backup');
export const restoreSaveBackup = (backupId) => call('restore_save_backup', { backupId });

// Downloadable content and achievements
export const pickDlcPackage = () => call('pick_dlc_package');
export const installDlc = (pkg) => call('install_dlc', { package: pkg });
export const removeDlc = (id) => call('remove_dlc', { id });
export const dlcState = () => call('dlc_state');
export const getAchievements = ({ gameFolder, gameLanguage, uiLocale } = {}) =>
  call('get_achievements', { gameFolder, gameLanguage, uiLocale });

// Diagnostics
export const showBuildLog = (path) => call('show_build_log', { path });
export const diagnosticPlan = () => call('diagnostic_plan');
export const createDiagnostic = (leftOut, gameOutput) => call('create_diagnostic', { leftOut, gameOutput });
export const showDiagnostic = () => call('show_diagnostic');

// Launcher update and release notes
export const getReleaseNotes = () => call('get_release_notes');
export const checkForUpdate = () => call('check_for_update');
export const installUpdate = () => call('install_update');
export const getUpdateState = () => call('update_state');
export const finishUpdate = () => call('finish_update');
export const endUpdateCheck = () => call('end_update_check');

// Online service
export const tavrineSignIn = (gamertag) => call('tavrine_sign_in', { gamertag });
export const tavrineStatus = (titleId = null) => call('tavrine_status', { titleId });
export const tavrineRequestCode = ({ purpose, email, gamertag = null, language } = {}) =>
  call('tavrine_request_code', { purpose, email, gamertag, language });
export const tavrineVerify = ({ purpose, email, code, gamertag = 'User', language = 'en' } = {}) =>
  call('tavrine_verify', { purpose, email, code, gamertag, language });
export const tavrineAccount = () => call('tavrine_account');
export const tavrineRemoveDevice = (publicKey) => call('tavrine_remove_device', { publicKey });
export const tavrineEmailCode = (email, language) => call('tavrine_email_code', { email, language });
export const tavrineChangeEmail = (email, code) => call('tavrine_change_email', { email, code });
export const tavrineExport = () => call('tavrine_export');
export const tavrineDeleteCode = (language) => call('tavrine_delete_code', { language });
export const tavrineWebLink = (code, language) => call('tavrine_web_link', { code, language });
export const tavrineWebLinkAnswer = (code, allow) => call('tavrine_web_link_answer', { code, allow });
export const tavrineVerifyEmailCode = (language) => call('tavrine_verify_email_code', { language });
export const tavrineVerifyEmail = (code) => call('tavrine_verify_email', { code });
export const tavrineDelete = (code) => call('tavrine_delete', { code });
export const tavrineFriends = (path, body = {}) => call('tavrine_friends', { path, body });
export const joinRoom = (code) => call('join_room', { code });
export const startTavrineEvents = () => call('tavrine_events_start');
export const stopTavrineEvents = () => call('tavrine_events_stop');

// Links and the service server
export const openTavrineSite = () => call('open_tavrine_site');
export const openTavrineBlog = (language) => call('open_tavrine_blog', { language });
export const openTavrineDiscord = () => call('open_tavrine_discord');
export const openNoticeLink = (url) => call('open_notice_link', { url });
export const tavrineServer = () => call('tavrine_server');
export const setTavrineServer = (choice) => call('tavrine_server_set', { choice });

// Events. Each subscriber resolves to the function that ends its subscription.
export const onGameOutput = (listener) => subscribe('game-output', listener);
export const onGameExit = (listener) => subscribe('game-exit', listener);
export const onGameRestart = (listener) => subscribe('game-restart', listener, false);
export const onGpuMissing = (listener) => subscribe('gpu-missing', listener, false);
export const onGamepadInput = (listener) => subscribe('gamepad-input', listener);
export const onRuntimeBuildProgress = (listener) => subscribe('runtime-build-progress', listener);
export const onUpdateProgress = (listener) => subscribe('update-progress', listener);
export const onUpdatePhase = (listener) => subscribe('update-phase', listener);
export const onTavrineEvent = (listener) => subscribe('tavrine-event', listener);
export const onTavrineEventsState = (listener) => subscribe('tavrine-events-state', listener);

/** Calls `callback` with the path of each drop of exactly one file or folder on the window. */
export function onPathDropped(callback) {
  if (!api) return;
  api.webview.onDragDropEvent((event) => {
    const drop = event?.payload ?? event;
    if (drop?.type === 'drop' && Array.isArray(drop.paths) && drop.paths.length === 1) callback(drop.paths[0]);
  });
}

/** The launcher's version as the host reports it; `fallback` outside the launcher. */
export function getAppVersion(fallback) {
  return api ? api.app.getVersion() : Promise.resolve(fallback);
}
