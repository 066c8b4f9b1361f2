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

  // Everything the bridge calls is taken here, before any page script runs, and called through the copies
  // taken: a page that replaces Object.assign, adds setters to Object.prototype or hooks
  // Promise.prototype.then, Array iteration or Map methods sees neither the token nor an answer. Messages are
  // object literals (own properties only, never set through a prototype), answers come as one text.
  const apply = Reflect.apply;
  const bind = Function.prototype.bind;
  const postMessage = apply(bind, channel.postMessage, [channel]);
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const freeze = Object.freeze;
  const defineProperty = Object.defineProperty;
  const NativePromise = Promise;
  const then = Promise.prototype.then;
  const resolved = (value) => apply(Promise.resolve, NativePromise, [value]);
  const rejected = (reason) => apply(Promise.reject, NativePromise, [reason]);
  const isView = ArrayBuffer.isView;
  const NativeArrayBuffer = ArrayBuffer;
  const NativeString = String;
  const slice = String.prototype.slice;
  const NativeMap = Map;
  const mapGet = Map.prototype.get;
  const mapSet = Map.prototype.set;
  const mapHas = Map.prototype.has;
  const mapDelete = Map.prototype.delete;
  const mapValues = Map.prototype.values;
  const iteratorNext = Object.getPrototypeOf(new Map().values()).next;
  const mapSize = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get;
  const consoleError = apply(bind, console.error, [console]);
  const PAGE = apply(Number.prototype.toString, Math.random(), [36]) + apply(Number.prototype.toString, Date.now(), [36]);

  // The host answers a command with "1" or "0" (ok or not) followed by the answer's JSON text.
  function invoke(cmd, args) {
    let message;
    try {
      if (args instanceof NativeArrayBuffer || isView(args)) {
        message = { token: TOKEN, page: PAGE, kind: 'invoke', cmd: NativeString(cmd), bytes: true };
      } else {
        const text = stringify(args === undefined ? {} : args);
        message = { token: TOKEN, page: PAGE, kind: 'invoke', cmd: NativeString(cmd), args: text === undefined ? 'null' : text };
      }
    } catch (error) {
      return rejected(error);
    }
    return new NativePromise((resolve, reject) => {
      apply(then, postMessage(message), [
        (reply) => {
          try {
            const value = parse(apply(slice, reply, [1]));
            if (reply[0] === '1') resolve(value);
            else reject(value);
          } catch (error) {
            reject(error);
          }
        },
        reject,
      ]);
    });
  }

  const listeners = new NativeMap();
  let nextId = 1;
  let pulling = false;

  function deliver(batch) {
    for (let i = 0; i < batch.length; i++) {
      const event = batch[i][0];
      const payload = batch[i][1];
      const registered = apply(mapGet, listeners, [event]);
      if (!registered) continue;
      // A handler may add or remove handlers: the ones registered now are called.
      const handlers = [];
      const values = apply(mapValues, registered, []);
      for (let step = apply(iteratorNext, values, []); !step.done; step = apply(iteratorNext, values, []))
        handlers[handlers.length] = step.value;
      for (let h = 0; h < handlers.length; h++) {
        try {
          handlers[h].handler({ event, id: handlers[h].id, payload });
        } catch (error) {
          consoleError(error);
        }
      }
    }
  }

  // Events arrive as answers to one waiting request; the next one is sent before a batch is handed out.
  function pull() {
    apply(then, postMessage({ token: TOKEN, page: PAGE, kind: 'events' }), [
      (text) => {
        pull();
        deliver(parse(text));
      },
      () => {
        pulling = false;
      },
    ]);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return rejected(new TypeError('the handler must be a function'));
    const name = NativeString(event);
    const id = nextId++;
    if (!apply(mapHas, listeners, [name])) apply(mapSet, listeners, [name, new NativeMap()]);
    apply(mapSet, apply(mapGet, listeners, [name]), [id, { id, handler }]);
    if (!pulling) {
      pulling = true;
      pull();
    }
    const unlisten = () => {
      const registered = apply(mapGet, listeners, [name]);
      if (!registered) return;
      apply(mapDelete, registered, [id]);
      if (apply(mapSize, registered, []) === 0) apply(mapDelete, listeners, [name]);
    };
    return resolved(unlisten);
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
    apply(then, postMessage({ token: TOKEN, page: PAGE, kind: 'open', url: url.href }), [undefined, consoleError]);
  });

  const api = freeze({
    core: freeze({ invoke }),
    event: freeze({ listen }),
    app: freeze({ getVersion: () => Promise.resolve(VERSION) }),
    webview: freeze({ onDragDropEvent }),
  });
  defineProperty(window, '__ORVAN__', { value: api, enumerable: false, configurable: false, writable: false });
})();
