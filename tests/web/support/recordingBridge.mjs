// A stand-in for the host's bridge object in Node: records every command call and subscription, answers from
// `answers` (a value, or a function of the arguments), and lets a test emit events and drops.
export function installRecordingBridge(answers = {}) {
  const calls = [];
  const listeners = new Map();
  const dropHandlers = [];
  const bridge = Object.freeze({
    core: Object.freeze({
      invoke(cmd, ...rest) {
        calls.push(rest.length ? { cmd, args: rest[0] } : { cmd });
        const answer = answers[cmd];
        if (answer instanceof Error) return Promise.reject(answer.cause ?? answer.message);
        return Promise.resolve(typeof answer === 'function' ? answer(rest[0]) : (answer ?? null));
      },
    }),
    event: Object.freeze({
      listen(name, handler) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(handler);
        return Promise.resolve(() => {});
      },
    }),
    app: Object.freeze({ getVersion: () => Promise.resolve('9.9.9') }),
    webview: Object.freeze({ onDragDropEvent: (handler) => dropHandlers.push(handler) }),
  });
  globalThis.window = { __ORVAN__: bridge };
  return {
    calls,
    emit(name, payload) {
      for (const handler of listeners.get(name) ?? []) handler({ event: name, payload });
    },
    drop(event) {
      for (const handler of dropHandlers) handler(event);
    },
    listening: () => [...listeners.keys()],
  };
}
