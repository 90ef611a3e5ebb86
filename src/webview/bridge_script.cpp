/*
 * Holds the page's half of the IPC bridge as script text and fills in the values of one run. A
 * page call goes through `post`, which serialises the arguments, notes the ids of the channels met
 * on the way, sends the key with the request and turns the answer into bytes, parsed JSON or a
 * thrown error. In the other direction `_deliver` puts channel messages in index order before the
 * handler sees them, and `_emit` hands an event to its listeners. Both directions share the
 * `channels` table, which a channel leaves at its end or when its call never reached a handler.
 */
#include "webview/bridge_script.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace webview {
namespace {

// The key stays inside the closure, and a request is built only from functions taken before any page script
// runs: objects that carry the key have no prototype and get every property at creation, so no setter or
// getter a page adds to Object.prototype (or to fetch's, JSON's and Headers' objects) ever sees them.
// Page code can call commands only through the frozen object below and never reads the key.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  if (window.top !== window || Object.prototype.hasOwnProperty.call(window, "__PLOVIK_IPC__")) return;
  const KEY = "@KEY@";
  const MEDIA = "@MEDIA@";
  const APP = Object.freeze({ version: @VERSION@, updateEndpoint: @UPDATE_ENDPOINT@, downloadPage: @DOWNLOAD_PAGE@ });
  const fetchImpl = window.fetch.bind(window);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const endpoint = "ipc://localhost/";
  const channelPrefix = "plovik-channel:";
  let nextCallId = 1;
  let nextChannelId = 1;
  let nextListenerId = 1;
  const channels = new Map();
  const listeners = new Map();
  // The ids of the channels serialised into the call being built ("3,4"), or null outside of that.
  let passedChannels = null;
  const ignore = () => {};

  // A channel lets go of its handler and its held messages once its end is delivered, or once its call
  // never reached the back end, so the page keeps nothing of a finished call.
  function release(state) {
    channels.delete(state.id);
    state.handler = ignore;
    state.held = null;
  }

  async function post(path, args) {
    const callId = "" + nextCallId++;
    let init;
    let passed = "";
    if (args === undefined) {
      init = { __proto__: null, method: "POST",
               headers: { __proto__: null, "Plovik-Ipc-Key": KEY, "Plovik-Call-Id": callId } };
    } else {
      passedChannels = "";
      let body;
      try {
        body = stringify(args);
      } catch (error) {
        dropPassed(passedChannels);
        throw error;
      } finally {
        passed = passedChannels;
        passedChannels = null;
      }
      init = { __proto__: null, method: "POST", body,
               headers: { __proto__: null, "Plovik-Ipc-Key": KEY, "Plovik-Call-Id": callId,
                          "Plovik-Channels": passed, "Content-Type": "application/json" } };
    }
    let response;
    try {
      response = await fetchImpl(endpoint + path, init);
    } catch (error) {
      dropPassed(passed);
      throw error;
    }
    // 200 and 400 are the answers of a call that reached its handler, which ends the call's channels.
    if (response.status !== 200 && response.status !== 400) dropPassed(passed);
    const type = response.headers.get("Content-Type") || "";
    if (response.ok && type.startsWith("application/octet-stream")) return response.arrayBuffer();
    const text = await response.text();
    if (response.ok) return text === "" ? null : parse(text);
    if (type.startsWith("application/json")) throw parse(text);
    throw text;
  }

  function dropPassed(passed) {
    for (const id of passed === "" ? [] : passed.split(",")) {
      const state = channels.get(Number(id));
      if (state) release(state);
    }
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
    toJSON() {
      if (passedChannels !== null) passedChannels += (passedChannels === "" ? "" : ",") + this.#state.id;
      return channelPrefix + this.#state.id;
    }
  }
  Object.freeze(Channel.prototype);
  Object.freeze(Channel);

  // A bytes message is held by the back end under a number; the page pulls it through the IPC scheme, also
  // when its channel is gone, so the back end never keeps it. Until it arrives, the messages after it wait.
  const PENDING = {};
  async function pull(number) {
    const response = await fetchImpl(endpoint + "message/" + number, { __proto__: null, method: "POST",
      headers: { __proto__: null, "Plovik-Ipc-Key": KEY } });
    if (!response.ok) throw new Error("A channel message could not be read");
    return response.arrayBuffer();
  }

  function drain(state) {
    while (state.held !== null && state.held.has(state.next) && state.end !== state.next &&
           state.held.get(state.next) !== PENDING) {
      const message = state.held.get(state.next);
      state.held.delete(state.next);
      state.next++;
      try { state.handler(message); } catch (error) { console.error(error); }
    }
    // The handler may have passed the channel to a call that never reached the back end.
    if (state.held !== null && state.end === state.next) release(state);
  }

  function deliver(id, index, kind, data) {
    const state = channels.get(id);
    const wanted = state && index >= state.next && kind !== "end" && (state.end < 0 || index < state.end);
    if (kind === "pull") {
      const bytes = pull(data);
      if (!wanted) {
        bytes.catch(ignore);
        return;
      }
      state.held.set(index, PENDING);
      bytes.then((buffer) => {
        if (state.held === null) return;
        state.held.set(index, buffer);
        drain(state);
      }, (error) => {
        console.error(error);
        // The page cannot read it: the channel can never go on.
        if (state.held !== null) release(state);
      });
      return;
    }
    if (!state || index < state.next) return;
    if (kind === "end") state.end = index;
    else if (wanted) state.held.set(index, parse(data));
    drain(state);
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
    const payload = parse(payloadText);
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

  // Audio and video play from the loopback media server; the web view's media stack cannot read a custom
  // scheme. Each path gets one random id for the page's lifetime, so a media element's address is stable.
  const MEDIA_EXTENSIONS = new Set(("mp4 mkv webm avi mov wmv flv m4v mpg mpeg ogv 3gp " +
    "mp3 flac ogg oga opus wav m4a aac wma aiff mid midi").split(" "));
  const mediaUrls = new Map();

  function randomId() {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }

  function fileUrl(path) {
    path = String(path);
    const name = path.slice(path.lastIndexOf("/") + 1);
    const dot = name.lastIndexOf(".");
    const extension = dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
    if (MEDIA !== "" && MEDIA_EXTENSIONS.has(extension)) {
      let url = mediaUrls.get(path);
      if (url === undefined) {
        const id = randomId();
        url = MEDIA + id;
        mediaUrls.set(path, url);
        post("media/grant", { id, path }).catch((error) => console.error(error));
      }
      return url;
    }
    return "plovik-asset://localhost" + path.split("/").map(encodeURIComponent).join("/");
  }

  function entryUrl(location) {
    return typeof location === "string" && location.startsWith("local://") ? fileUrl(location.slice(8)) : null;
  }

  const ipc = {
    invoke: (command, args) => post("command/" + encode(command), args),
    fileUrl,
    entryUrl,
    Channel,
    listen,
    window: windowOperations,
    app: APP,
  };
  const hidden = { enumerable: false, writable: false, configurable: false };
  Object.defineProperty(ipc, "_deliver", { ...hidden, value: deliver });
  Object.defineProperty(ipc, "_emit", { ...hidden, value: emit });
  Object.defineProperty(ipc, "_closeRequested", { ...hidden, value: () => emit("plovik://close-requested", "null") });
  Object.defineProperty(window, "__PLOVIK_IPC__", { ...hidden, value: Object.freeze(ipc) });
})();
)js";

}  // namespace

// Works by plain text substitution, so what an argument may contain depends on where its
// placeholder sits. `key` and `media_base` land between quotes that the template already has and
// are written unescaped, so neither may hold a double quote, a backslash or a line break. An empty
// `media_base` leaves `MEDIA` as an empty string, and `fileUrl` then gives audio and video the
// local-file scheme like any other file.
std::string bridge_script(std::string_view key, std::string_view media_base, const PageFacts& facts) {
  // A copy, because the template is constant. Its text also fixes what `_deliver` expects: a
  // channel's indexes start at 0 without gaps, and the end carries the index after the last
  // message. If message 1 comes before 0 it waits in `held`; 0 then lets both through, `next`
  // becomes 2, and an end with index 2 releases the channel. A skipped index would hold back
  // everything after it.
  std::string script(kScript);
  // The facts come from the settings file: written as JSON string literals, no text of theirs can end the
  // literal and become code.
  const std::string version = nlohmann::json(std::string(facts.version)).dump();
  // An empty endpoint becomes a pair of quotes, so the page reads an empty string from
  // `app.updateEndpoint` and the script stays valid. `dump` throws on text that is not valid
  // UTF-8, and the exception goes on to the caller; this holds for all three facts.
  const std::string endpoint = nlohmann::json(std::string(facts.update_endpoint)).dump();
  // Kept in a named local like the two before it: the loop below only views these strings, so they
  // must live until the last replacement. A text such as a"b is held here as "a\"b", outer quotes
  // included.
  const std::string download = nlohmann::json(std::string(facts.download_page)).dump();
  // `@KEY@` and `@MEDIA@` stand inside quotes in the template, while the other three stand bare
  // and need the quotes that `dump` wrote; passing a raw fact here would put its text into the
  // script as code. The pair type is spelled out on each entry so that the list has one element
  // type.
  for (auto [placeholder, value] : {std::pair<std::string_view, std::string_view>{"@KEY@", key},
                                    std::pair<std::string_view, std::string_view>{"@MEDIA@", media_base},
                                    std::pair<std::string_view, std::string_view>{"@VERSION@", version},
                                    std::pair<std::string_view, std::string_view>{"@UPDATE_ENDPOINT@", endpoint},
                                    std::pair<std::string_view, std::string_view>{"@DOWNLOAD_PAGE@", download}}) {
    // Replaces the first occurrence, which is enough because the template holds each placeholder
    // once. The position is searched afresh every time, since a replacement moves all the text
    // after it: a key of 32 digits in place of the 5 characters of `@KEY@` shifts the rest by 27.
    // A name that the template lacks makes `find` return `npos` and `replace` throw
    // `std::out_of_range`, so the names here and in the template must change together.
    script.replace(script.find(placeholder), placeholder.size(), value);
  }
  // The text now contains the IPC key in clear, so it belongs in the page's user script and not in
  // a log or a file. Running it twice in one window does no harm: the second run finds
  // `__PLOVIK_IPC__` and returns before it touches anything.
  return script;
}

}  // namespace webview
