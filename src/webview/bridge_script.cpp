#include "webview/bridge_script.h"

namespace webview {
namespace {

// The key stays inside the closure and `fetch` is taken before any page script runs, so page code can
// call commands only through the frozen object below and never reads the key.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__PLOVIK_IPC__")) return;
  const KEY = "@KEY@";
  const fetchImpl = window.fetch.bind(window);
  const endpoint = "ipc://localhost/";
  const channelPrefix = "plovik-channel:";
  let nextCallId = 1;
  let nextChannelId = 1;
  let nextListenerId = 1;
  const channels = new Map();
  const listeners = new Map();

  function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes.buffer;
  }

  async function post(path, args) {
    const headers = { "Plovik-Ipc-Key": KEY, "Plovik-Call-Id": String(nextCallId++) };
    const init = { method: "POST", headers };
    if (args !== undefined) {
      headers["Content-Type"] = "application/json";
      init.body = JSON.stringify(args);
    }
    const response = await fetchImpl(endpoint + path, init);
    const type = response.headers.get("Content-Type") || "";
    if (response.ok && type.startsWith("application/octet-stream")) return response.arrayBuffer();
    const text = await response.text();
    if (response.ok) return text === "" ? null : JSON.parse(text);
    if (type.startsWith("application/json")) throw JSON.parse(text);
    throw text;
  }

  class Channel {
    #state;
    constructor(onmessage) {
      this.#state = { id: nextChannelId++, handler: onmessage || (() => {}), next: 0, held: new Map(), end: -1 };
      channels.set(this.#state.id, this.#state);
    }
    get id() { return this.#state.id; }
    get onmessage() { return this.#state.handler; }
    set onmessage(handler) { this.#state.handler = handler; }
    toJSON() { return channelPrefix + this.#state.id; }
  }

  function deliver(id, index, kind, data) {
    const state = channels.get(id);
    if (!state || index < state.next) return;
    if (kind === "end") state.end = index;
    else state.held.set(index, kind === "bytes" ? decodeBase64(data) : JSON.parse(data));
    while (state.held.has(state.next) && state.end !== state.next) {
      const message = state.held.get(state.next);
      state.held.delete(state.next);
      state.next++;
      try { state.handler(message); } catch (error) { console.error(error); }
    }
    if (state.end === state.next) channels.delete(id);
  }

  function listen(event, handler) {
    const id = nextListenerId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => { listeners.get(event)?.delete(id); });
  }

  function emit(event, payloadText) {
    const handlers = listeners.get(event);
    if (!handlers || handlers.size === 0) return false;
    const payload = JSON.parse(payloadText);
    for (const handler of [...handlers.values()]) {
      try { handler({ event, payload }); } catch (error) { console.error(error); }
    }
    return true;
  }

  const windowOperations = Object.freeze({
    minimize: () => post("window/minimize"),
    toggleMaximize: () => post("window/toggle_maximize"),
    isMaximized: () => post("window/is_maximized"),
    close: () => post("window/close"),
    destroy: () => post("window/destroy"),
    startDragging: () => post("window/start_dragging"),
    setTitle: (title) => post("window/set_title", { title: String(title) }),
    setZoom: (factor) => post("window/set_zoom", { factor: Number(factor) }),
  });

  const ipc = {
    invoke: (command, args) => post("command/" + encodeURIComponent(command), args),
    Channel,
    listen,
    window: windowOperations,
  };
  const hidden = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(ipc, "_deliver", { ...hidden, value: deliver });
  Object.defineProperty(ipc, "_emit", { ...hidden, value: emit });
  Object.defineProperty(ipc, "_closeRequested", { ...hidden, value: () => emit("plovik://close-requested", "null") });
  Object.defineProperty(window, "__PLOVIK_IPC__", { ...hidden, value: Object.freeze(ipc) });
})();
)js";

}  // namespace

std::string bridge_script(std::string_view key) {
  std::string script(kScript);
  constexpr std::string_view placeholder = "@KEY@";
  script.replace(script.find(placeholder), placeholder.size(), key);
  return script;
}

}  // namespace webview
