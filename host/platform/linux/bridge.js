// The page side of the host bridge, injected at document start into the host's own pages only
// (origin voxlet-app://localhost). Pages use window.__voxlet:
//
//   isHost: true
//   invoke(command, args?) -> Promise<value>; rejects with the host's error string
//   listen(event, handler) -> unlisten()  (handler gets the payload; one handler's error never
//                                          stops the others)
//   emit(event, payload?) -> Promise<void>; broadcast to every page of both windows and the host,
//                                          the emitting page included
//   emitTo(window, event, payload?) -> Promise<void>; window is "main" or "overlay"
//   window.show() / hide() / setFocus() / minimize() / toggleMaximize() / close() /
//         startDragging() -> Promise<void>; act on the window that shows this page
//   window.innerSize() -> {width, height}, outerPosition() -> {x, y} (physical pixels),
//         scaleFactor(), isVisible(), isMaximized(), isMinimized(), isFocused(), title()
//   window.label: "main" or "overlay"
//   deepLink.getCurrent() -> Promise<string[] | null>: the voxlet:// links the program was
//         started with (links given to a later launch arrive as the event deep-link://new-url)
//
// Wire format: every call is one JSON string posted to the "voxlet" message handler,
// {kind: "invoke", command, args} | {kind: "emit", event, payload, target?} |
// {kind: "window", op} | {kind: "deep-link", op: "getCurrent"}; the host answers {ok: true, value} or {ok: false, error}. Events come
// back through __voxlet_deliver(event, payload). Replies and events are data, never script.
(() => {
  if (window.__voxlet) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.voxlet;
  if (!handler) return;
  const config = window.__VOXLET_BRIDGE_CONFIG__ || {};
  const listeners = new Map();

  async function call(message) {
    let text;
    try {
      text = JSON.stringify(message);
    } catch (error) {
      throw String(error && error.message ? error.message : error);
    }
    const reply = JSON.parse(await handler.postMessage(text));
    if (reply.ok) return reply.value;
    throw reply.error;
  }

  function deliver(event, payload) {
    if (config.observe) call({ kind: 'observe', event, payload, at: performance.timeOrigin + performance.now() }).catch(() => {});
    const set = listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(payload);
      } catch (error) {
        console.error('voxlet: listener for', event, 'failed:', error);
      }
    }
  }

  // The host hands over its list of window operations (core/window_ops.json) with the config.
  const windowOps = {};
  for (const op of config.windowActions || [])
    windowOps[op] = () => call({ kind: 'window', op }).then(() => undefined);
  for (const op of config.windowQueries || [])
    windowOps[op] = () => call({ kind: 'window', op });
  windowOps.label = config.label || '';

  const api = {
    isHost: true,
    invoke: (command, args) => call({ kind: 'invoke', command, args: args === undefined ? {} : args }),
    listen(event, listener) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      const set = listeners.get(event);
      // Wrapped so the same function can be subscribed twice and removed independently.
      const entry = (payload) => listener(payload);
      set.add(entry);
      return () => set.delete(entry);
    },
    emit: (event, payload) => call({ kind: 'emit', event, payload: payload === undefined ? null : payload }).then(() => undefined),
    emitTo: (target, event, payload) =>
      call({ kind: 'emit', target, event, payload: payload === undefined ? null : payload }).then(() => undefined),
    window: Object.freeze(windowOps),
    deepLink: Object.freeze({ getCurrent: () => call({ kind: 'deep-link', op: 'getCurrent' }) }),
  };
  if (config.observe) api.testReport = (data) => call({ kind: 'report', data });

  Object.defineProperty(window, '__voxlet', { value: Object.freeze(api), enumerable: false });
  Object.defineProperty(window, '__voxlet_deliver', { value: deliver, enumerable: false });
})();
