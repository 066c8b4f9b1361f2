// The bridge between the launcher's pages and its core, injected at document start into the top frame of
// the launcher's own pages. It defines the frozen window.__ORVAN__:
//   core.invoke(cmd, args)          -> Promise of the command's answer; rejects with the error value as sent
//   event.listen(name, handler)     -> Promise of an unlisten function; handler({event, id, payload})
//   app.getVersion()                -> Promise of the launcher's version
//   webview.onDragDropEvent(handler)-> as listen; payload {type: "enter"|"over"|"drop"|"leave", paths, position}
// Requests and answers travel as JSON text so that object keys keep their order. Every message carries this
// page's token; the host serves no message without it.
(() => {
  'use strict';
  const TOKEN = '__ORVAN_TOKEN__';
  const VERSION = '__ORVAN_VERSION__';
  const DRAG_DROP_EVENT = 'orvan://drag-drop';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvan;
  if (!channel || Object.prototype.hasOwnProperty.call(window, '__ORVAN__')) return;

  // Taken before any page script runs, so that a page cannot change what the bridge uses.
  const postMessage = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const consoleError = console.error.bind(console);
  const PAGE = Math.random().toString(36).slice(2) + Date.now().toString(36);

  const send = (kind, fields) => postMessage(Object.assign({ token: TOKEN, page: PAGE, kind }, fields));

  function invoke(cmd, args) {
    const fields = { cmd: String(cmd) };
    try {
      if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) fields.bytes = true;
      else fields.args = stringify(args === undefined ? {} : args) ?? 'null';
    } catch (error) {
      return Promise.reject(error);
    }
    return send('invoke', fields).then((reply) => {
      const value = parse(reply.json);
      if (reply.ok) return value;
      throw value;
    });
  }

  const listeners = new Map();
  let nextId = 1;
  let pulling = false;

  function deliver(batch) {
    for (const [event, payload] of batch) {
      const registered = listeners.get(event);
      if (!registered) continue;
      for (const [id, handler] of [...registered]) {
        try {
          handler({ event, id, payload });
        } catch (error) {
          consoleError(error);
        }
      }
    }
  }

  // Events arrive as answers to one waiting request; the next one is sent before a batch is handed out.
  function pull() {
    send('events', {}).then(
      (text) => {
        pull();
        deliver(parse(text));
      },
      () => {
        pulling = false;
      },
    );
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new TypeError('the handler must be a function'));
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    if (!pulling) {
      pulling = true;
      pull();
    }
    const unlisten = () => {
      const registered = listeners.get(name);
      if (!registered) return;
      registered.delete(id);
      if (registered.size === 0) listeners.delete(name);
    };
    return Promise.resolve(unlisten);
  }

  const onDragDropEvent = (handler) => listen(DRAG_DROP_EVENT, handler);

  // Links meant for a new window (target "_blank", or any link with Ctrl or Shift held) open in the
  // system's handler when the page did not handle the click itself.
  const EXTERNAL = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement && node.href);
    if (!link) return;
    if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try {
      url = new URL(link.href);
    } catch {
      return;
    }
    if (!EXTERNAL.includes(url.protocol)) return;
    event.preventDefault();
    send('open', { url: url.href }).catch(consoleError);
  });

  const api = freeze({
    core: freeze({ invoke }),
    event: freeze({ listen }),
    app: freeze({ getVersion: () => Promise.resolve(VERSION) }),
    webview: freeze({ onDragDropEvent }),
  });
  Object.defineProperty(window, '__ORVAN__', { value: api, enumerable: false, configurable: false, writable: false });
})();
