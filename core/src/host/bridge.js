// The bridge between the launcher's pages and its core, injected at document start into the top frame of
// the launcher's own pages. It defines the frozen window.__ORVAN__:
//   core.invoke(cmd, args)          -> Promise of the command's answer; rejects with the error value as sent
//   event.listen(name, handler)     -> Promise of an unlisten function; handler({event, id, payload})
//   app.getVersion()                -> Promise of the launcher's version
//   webview.onDragDropEvent(handler)-> as listen; payload {type: "enter"|"over"|"drop"|"leave", paths, position}
// Requests and answers travel as JSON text so that object keys keep their order. They pass through a private
// message port to the bridge's other half (bridge_relay.js), which alone can reach the host and adds the token.
(() => {
  'use strict';
  const VERSION = '__ORVAN_VERSION__';
  const DRAG_DROP_EVENT = 'orvan://drag-drop';
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, '__ORVAN__')) return;

  // Everything the bridge calls is taken here, before any page script runs, and called through the copies
  // taken: a page that replaces Object.assign, adds setters to Object.prototype or hooks
  // Promise.prototype.then, Array iteration or Map methods sees neither the token nor an answer. Messages are
  // object literals (own properties only, never set through a prototype), answers come as one text.
  const apply = Reflect.apply;
  const bind = Function.prototype.bind;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const eventData = getter(MessageEvent.prototype, 'data');
  const eventPorts = getter(MessageEvent.prototype, 'ports');
  const eventSource = getter(MessageEvent.prototype, 'source');
  const stopImmediate = Event.prototype.stopImmediatePropagation;
  const addListener = EventTarget.prototype.addEventListener;
  const portPost = MessagePort.prototype.postMessage;
  const setOnMessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, 'onmessage').set;
  const NativeError = Error;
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
  const defineIndex = (array, value) =>
    defineProperty(array, array.length, { value, writable: true, enumerable: true, configurable: true });

  // The port to the other half, taken from the one message it sends at start; requests made before it came wait.
  let port = null;
  const waiting = [];
  const pending = new NativeMap();
  let nextRequest = 1;
  function answered(event) {
    const data = apply(eventData, event, []);
    const entry = apply(mapGet, pending, [data.id]);
    if (!entry) return;
    apply(mapDelete, pending, [data.id]);
    if (data.ok) entry.resolve(data.reply);
    else entry.reject(new NativeError(data.error));
  }
  apply(addListener, window, ['message', (event) => {
    if (port || apply(eventSource, event, []) !== window || apply(eventData, event, []) !== 'orvan-bridge') return;
    const ports = apply(eventPorts, event, []);
    if (!ports || ports.length !== 1) return;
    apply(stopImmediate, event, []);
    port = ports[0];
    apply(setOnMessage, port, [answered]);
    for (let i = 0; i < waiting.length; i++) apply(portPost, port, [waiting[i]]);
    waiting.length = 0;
  }, true]);
  // Sends one message to the host; a promise of its answer.
  function postMessage(message) {
    return new NativePromise((resolve, reject) => {
      const id = nextRequest++;
      apply(mapSet, pending, [id, { resolve, reject }]);
      const request = { id, message };
      if (port) apply(portPost, port, [request]);
      else defineIndex(waiting, request);
    });
  }

  // The host answers a command with "1" or "0" (ok or not) followed by the answer's JSON text.
  function invoke(cmd, args) {
    let message;
    try {
      if (args instanceof NativeArrayBuffer || isView(args)) {
        message = { kind: 'invoke', cmd: NativeString(cmd), bytes: true };
      } else {
        const text = stringify(args === undefined ? {} : args);
        message = { kind: 'invoke', cmd: NativeString(cmd), args: text === undefined ? 'null' : text };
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
  // Changes whenever a handler is added or removed, so the handlers of a name are looked up once per change.
  let registrations = 0;
  let cachedName = null;
  let cachedAt = -1;
  let cachedHandlers = null;

  // The handlers registered for a name now, as a list of their own: a handler may add or remove handlers,
  // and the ones registered when an event is handed out are the ones called.
  function handlersOf(event) {
    if (event === cachedName && cachedAt === registrations) return cachedHandlers;
    const handlers = [];
    const registered = apply(mapGet, listeners, [event]);
    if (registered) {
      const values = apply(mapValues, registered, []);
      for (let step = apply(iteratorNext, values, []); !step.done; step = apply(iteratorNext, values, []))
        defineIndex(handlers, step.value);
    }
    cachedName = event;
    cachedAt = registrations;
    cachedHandlers = handlers;
    return handlers;
  }

  function dispatch(event, payload) {
    const handlers = handlersOf(event);
    for (let h = 0; h < handlers.length; h++) {
      try {
        handlers[h].handler({ event, id: handlers[h].id, payload });
      } catch (error) {
        consoleError(error);
      }
    }
  }

  // Batches received and not yet handed out, oldest first, as a chain of {events, at, next}. A long batch is
  // handed out in slices of SLICE_MS, the page's other work (drawing, input, command answers) running between
  // two slices. The next batch is asked for while at most one waits, so a flood waits in the host, not here.
  const SLICE_MS = 8;
  const now = apply(bind, Performance.prototype.now, [performance]);
  // The next slice runs as a task of its own, through a private port: a timer would wait 4 ms once nested and
  // far longer while the window is hidden.
  const slices = new MessageChannel();
  const sliceStart = slices.port1;
  const sliceEnd = slices.port2;
  const later = () => apply(portPost, sliceStart, [0]);
  let first = null;
  let last = null;
  let waitingBatches = 0;
  let asking = false;
  let handing = false;

  apply(setOnMessage, sliceEnd, [() => handOut()]);

  function receive(batch) {
    const entry = { events: batch, at: 0, next: null };
    if (last) last.next = entry;
    else first = entry;
    last = entry;
    waitingBatches++;
    if (waitingBatches <= 1) pull();
    if (!handing) handOut();
  }

  function handOut() {
    handing = true;
    const until = now() + SLICE_MS;
    let count = 0;
    while (first) {
      const events = first.events;
      while (first.at < events.length) {
        const item = events[first.at++];
        dispatch(item[0], item[1]);
        if ((++count & 15) === 0 && now() >= until) {
          later();
          return;
        }
      }
      first = first.next;
      if (!first) last = null;
      waitingBatches--;
      if (waitingBatches <= 1) pull();
    }
    handing = false;
  }

  // Events arrive as answers to one waiting request.
  function pull() {
    if (asking) return;
    asking = true;
    apply(then, postMessage({ kind: 'events' }), [
      (text) => {
        asking = false;
        receive(parse(text));
      },
      () => {
        asking = false;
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
    registrations++;
    if (!pulling) {
      pulling = true;
      pull();
    }
    const unlisten = () => {
      const registered = apply(mapGet, listeners, [name]);
      if (!registered) return;
      apply(mapDelete, registered, [id]);
      registrations++;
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
    apply(then, postMessage({ kind: 'open', url: url.href }), [undefined, consoleError]);
  });

  const api = freeze({
    core: freeze({ invoke }),
    event: freeze({ listen }),
    app: freeze({ getVersion: () => Promise.resolve(VERSION) }),
    webview: freeze({ onDragDropEvent }),
  });
  defineProperty(window, '__ORVAN__', { value: api, enumerable: false, configurable: false, writable: false });
})();
