// Runs in the page before its scripts (Playwright's init script): a stand-in for the launcher's bridge object
// that records every call and subscription in order, answers from the test's table, and lets the test emit
// events and drops. Security-policy violations are recorded too.
//
// config.answers: { command: { value } | { error } | { value, delayMs } | { value, held: true } | { pending: true } };
// unlisted commands answer null; a held answer is given when the test calls `release(cmd)`. A command answered by
// the `path` of its arguments (tavrine_friends) takes { byPath: { PATH: answer, ... }, otherwise: answer }.
// config.version: the application version (openPage passes core/app.json's unless the test names one).
(config) => {
  const log = [];
  const listeners = new Map();
  const dropHandlers = [];
  const violations = [];
  const held = [];
  const started = performance.now();
  const at = () => Math.round(performance.now() - started);
  document.addEventListener('securitypolicyviolation', (event) =>
    violations.push({ directive: event.violatedDirective, blocked: event.blockedURI, sample: event.sample }),
  );
  const answer = (cmd, args) => {
    let result = config.answers?.[cmd] ?? { value: null };
    if (result.byPath) result = result.byPath[args?.path] ?? result.otherwise ?? { value: null };
    if (result.pending) return new Promise(() => {});
    const settle = (resolve, reject) => (Object.hasOwn(result, 'error') ? reject(result.error) : resolve(result.value ?? null));
    return new Promise((resolve, reject) => {
      if (result.held) held.push({ cmd, give: () => settle(resolve, reject) });
      else if (result.delayMs) setTimeout(() => settle(resolve, reject), result.delayMs);
      else queueMicrotask(() => settle(resolve, reject));
    });
  };
  const bridge = Object.freeze({
    core: Object.freeze({
      invoke(cmd, ...rest) {
        const entry = { kind: 'invoke', cmd, at: at() };
        if (rest.length) entry.args = JSON.parse(JSON.stringify(rest[0]));
        log.push(entry);
        return answer(cmd, entry.args);
      },
    }),
    event: Object.freeze({
      listen(name, handler) {
        log.push({ kind: 'listen', event: name, at: at() });
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return Promise.resolve(() => {});
      },
    }),
    app: Object.freeze({
      getVersion() {
        log.push({ kind: 'version', at: at() });
        return Promise.resolve(config.version);
      },
    }),
    webview: Object.freeze({
      onDragDropEvent(handler) {
        log.push({ kind: 'listen', event: 'drag-drop', at: at() });
        dropHandlers.push(handler);
        return Promise.resolve(() => {});
      },
    }),
  });
  Object.defineProperty(window, '__ORVAN__', { value: bridge, enumerable: false });
  Object.defineProperty(window, '__standIn', {
    value: Object.freeze({
      log,
      violations,
      emit(name, payload) {
        for (const handler of listeners.get(name) ?? []) handler({ event: name, payload });
      },
      release(cmd) {
        const waiting = held.filter((entry) => entry.cmd === cmd);
        held.splice(0, held.length, ...held.filter((entry) => entry.cmd !== cmd));
        for (const entry of waiting) entry.give();
        return waiting.length;
      },
      setAnswer(cmd, spec) {
        config.answers = { ...config.answers, [cmd]: spec };
      },
      drop(payload) {
        for (const handler of dropHandlers) handler({ payload });
      },
    }),
  });
}
