// The half of the bridge that talks to the host. It runs in a script world of its own, injected at document
// start into the top frame of the launcher's own pages only, and the host's message channel exists only in
// that world: no page script and no frame can reach the channel or the token, whatever it does to the page's
// own objects. It hands the page's half (bridge.js, in the page's world) one end of a private message port,
// and carries each request across with the token and each answer back.
(() => {
  'use strict';
  const TOKEN = '__ORVAN_TOKEN__';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.orvan;
  if (!channel || window.top !== window) return;
  const PAGE = Math.random().toString(36).slice(2) + Date.now().toString(36);
  const KINDS = ['invoke', 'events', 'open'];

  const { port1, port2 } = new MessageChannel();
  port1.onmessage = (event) => {
    const request = event.data;
    if (!request || typeof request !== 'object' || typeof request.id !== 'number') return;
    const message = request.message;
    if (!message || typeof message !== 'object' || !KINDS.includes(message.kind)) {
      port1.postMessage({ id: request.id, ok: false, error: 'unknown bridge message' });
      return;
    }
    const fields = { token: TOKEN, page: PAGE, kind: message.kind };
    for (const key of ['cmd', 'args', 'bytes', 'url']) if (key in message) fields[key] = message[key];
    channel.postMessage(fields).then(
      (reply) => port1.postMessage({ id: request.id, ok: true, reply }),
      (error) => port1.postMessage({ id: request.id, ok: false, error: String((error && error.message) || error) }),
    );
  };
  // Delivered as a task, after every document-start script ran and before any page script could send one.
  window.postMessage('orvan-bridge', '*', [port2]);
})();
