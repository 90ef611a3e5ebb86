// The web-view layer of the real program: page, bridge, channels, events, policy and window limits. The
// program under test carries the bridge's test commands (stub_*) on top of the dispatcher's.
import { after, before, describe, it } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import net from "node:net";
import { closeWindow, descendants, listensOn, notFoundMessage, runDirs, startDriver } from "./harness.mjs";

let browser;

// Runs `body` (the text of an async function body) in the page and returns its result; a rejection comes
// back as {rejected: value}.
function inPage(body, ...args) {
  return browser.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     (async (...args) => { ${body} })(...args).then(done, (error) =>
       done({ rejected: error instanceof Error ? String(error) : error }));`,
    ...args,
  );
}

const waitFor = `const waitFor = async (test) => {
  for (let i = 0; i < 100 && !test(); i++) await new Promise((resolve) => setTimeout(resolve, 50));
  return test();
};`;
// until(test, what) waits in the page until test() holds, and rejects naming what it waited for after a limit
// that only stops a hang (the page's script time-out is longer).
const until = `const until = async (test, what) => {
  const deadline = Date.now() + 20000;
  while (!test()) {
    if (Date.now() > deadline) throw new Error("waited in vain for " + what);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
};`;

// The window starts under a driver of the harness's, which starts a program that found its inspector port
// taken again under a new driver.
let driver = null;

before(async () => {
  driver = await startDriver(runDirs());
  browser = await driver.open();
  await browser.setTimeout({ script: 30000 });
});

after(async () => {
  // The last test destroys the window, which ends the session from the program's side.
  await browser?.deleteSession().catch(() => {});
  await driver?.stop();
});

describe("page", () => {
  it("shows the embedded page with the bridge object", async () => {
    assert.equal(await browser.getUrl(), "plovik://localhost/");
    // "Plovik" until the first tab is shown, then that tab's title before it.
    assert.match(await browser.getTitle(), /^(.+ — )?Plovik$/);
    const page = await browser.execute(() => ({
      rendered: document.body.childElementCount > 0,
      invoke: typeof window.__PLOVIK_IPC__.invoke,
      frozen: Object.isFrozen(window.__PLOVIK_IPC__),
      keys: Object.keys(window.__PLOVIK_IPC__).sort(),
      app: window.__PLOVIK_IPC__.app,
      appFrozen: Object.isFrozen(window.__PLOVIK_IPC__.app),
      secure: window.isSecureContext,
    }));
    assert.match(page.app.version, /^\d+\.\d+\.\d+$/);
    assert.deepEqual(page, {
      rendered: true,
      invoke: "function",
      frozen: true,
      keys: ["Channel", "app", "entryUrl", "fileUrl", "invoke", "listen", "window"],
      app: { version: page.app.version, updateEndpoint: "", downloadPage: "" },
      appFrozen: true,
      secure: true,
    });
  });

  it("serves pages with the policy header and falls back to the page for unknown paths", async () => {
    const result = await inPage(`
      const root = await fetch("/");
      const unknown = await fetch("/assets/missing-0000.js");
      const logo = await fetch("/logo.png");
      return { policy: root.headers.get("Content-Security-Policy"), unknown: await unknown.text(),
               logoType: logo.headers.get("Content-Type"), logoSize: (await logo.arrayBuffer()).byteLength };`);
    assert.match(result.policy, /(^|; )script-src 'self'(;|$)/);
    // No update service is set: the page may reach no outside address.
    assert.match(result.policy, /connect-src 'self' ipc:/);
    assert.match(result.unknown, /<title>Plovik<\/title>/);
    assert.equal(result.logoType, "image/png");
    assert.ok(result.logoSize > 0);
  });

  it("runs no inline script without a nonce, yet applies inline style attributes", async () => {
    const result = await inPage(`${until}
      // The policy's report of the refused script says it was looked at and not run.
      const refused = [];
      const note = (event) => refused.push(event.effectiveDirective);
      document.addEventListener("securitypolicyviolation", note);
      const script = document.createElement("script");
      script.textContent = "window.inlineScriptRan = true;";
      document.body.append(script);
      const box = document.createElement("div");
      box.setAttribute("style", "color: rgb(1, 2, 3)");
      document.body.append(box);
      try {
        await until(() => refused.length > 0, "the policy to refuse the inline script");
      } finally {
        document.removeEventListener("securitypolicyviolation", note);
      }
      return { ran: window.inlineScriptRan === true, color: getComputedStyle(box).color, refused };`);
    assert.equal(result.rejected, undefined, String(result.rejected));
    assert.deepEqual(result.refused.map((directive) => directive.replace(/-elem$/, "")), ["script-src"]);
    assert.deepEqual({ ran: result.ran, color: result.color }, { ran: false, color: "rgb(1, 2, 3)" });
  });

  it("refuses navigation to another origin", async () => {
    const refused = () => driver.log().split("plovik: the page's navigation away from it was refused").length - 1;
    const before = refused();
    // A loopback server the page could reach: the web view itself refuses ports like 9 before the program
    // is asked.
    const server = net.createServer((socket) => socket.destroy());
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    const target = `http://127.0.0.1:${server.address().port}/`;
    try {
      await browser.execute((address) => { window.location.href = address; }, target);
      // The program says so as it refuses: the page is still its own after that.
      await browser.waitUntil(() => refused() > before, { timeout: 30000, interval: 50, timeoutMsg: `the program never refused the navigation to ${target}` });
    } finally {
      server.close();
    }
    assert.equal(await browser.getUrl(), "plovik://localhost/");
    assert.equal(await browser.execute(() => window.__PLOVIK_IPC__ !== undefined), true);
  });
});

describe("commands", () => {
  it("answers a page call with JSON", async () => {
    const args = { text: "héllo ✓ \u2028 \"quoted\"", list: [1, 2.5, null], nested: { flag: true } };
    assert.deepEqual(await inPage("return window.__PLOVIK_IPC__.invoke('stub_echo', args[0]);", args), {
      command: "stub_echo",
      args,
    });
    assert.deepEqual(await inPage("return window.__PLOVIK_IPC__.invoke('stub_echo');"), {
      command: "stub_echo",
      args: null,
    });
  });

  it("answers binary data as an ArrayBuffer", async () => {
    const result = await inPage(`
      const answer = await window.__PLOVIK_IPC__.invoke("stub_bytes");
      return { buffer: answer instanceof ArrayBuffer, bytes: [...new Uint8Array(answer)] };`);
    assert.deepEqual(result, { buffer: true, bytes: [0, 1, 2, 255] });
  });

  it("reads local files with byte ranges, and plays audio from the loopback media server", async () => {
    const folder = path.join(process.env.PLOVIK_HOME, "local files");
    fs.mkdirSync(folder, { recursive: true });
    const picture = path.join(folder, "pic ture.png");
    fs.writeFileSync(picture, Buffer.from(Array.from({ length: 100 }, (_, i) => i)));
    // One second of 8 kHz mono 8-bit silence as a WAV file.
    const samples = 8000;
    const wav = Buffer.alloc(44 + samples, 128);
    wav.write("RIFF", 0); wav.writeUInt32LE(36 + samples, 4); wav.write("WAVEfmt ", 8);
    wav.writeUInt32LE(16, 16); wav.writeUInt16LE(1, 20); wav.writeUInt16LE(1, 22); wav.writeUInt32LE(8000, 24);
    wav.writeUInt32LE(8000, 28); wav.writeUInt16LE(1, 32); wav.writeUInt16LE(8, 34); wav.write("data", 36);
    wav.writeUInt32LE(samples, 40);
    const tune = path.join(folder, "tune.wav");
    fs.writeFileSync(tune, wav);

    const result = await inPage(`
      const ipc = window.__PLOVIK_IPC__;
      const pictureUrl = ipc.fileUrl(args[0]);
      const whole = await fetch(pictureUrl);
      const part = await fetch(pictureUrl, { headers: { Range: "bytes=10-19" } });
      const beyond = await fetch(pictureUrl, { headers: { Range: "bytes=100-" } });
      const folder = await fetch(ipc.fileUrl(args[2]));
      const tuneUrl = ipc.entryUrl("local://" + args[1]);
      const media = await fetch(tuneUrl, { headers: { Range: "bytes=0-3" } });
      const audio = new Audio(tuneUrl);
      const played = await new Promise((resolve) => {
        audio.onloadedmetadata = () => resolve({ duration: audio.duration });
        audio.onerror = () => resolve({ error: audio.error && audio.error.code });
      });
      return {
        pictureUrl, wholeSize: (await whole.arrayBuffer()).byteLength,
        part: [part.status, part.headers.get("Content-Range"), [...new Uint8Array(await part.arrayBuffer())]],
        beyond: [beyond.status, beyond.headers.get("Content-Range")], folder: folder.status,
        tuneUrl, sameUrl: ipc.fileUrl(args[1]) === tuneUrl, otherSite: ipc.entryUrl("ssh://host/a.wav"),
        media: [media.status, media.headers.get("Content-Range"), await media.text()], played,
        policy: (await fetch("/")).headers.get("Content-Security-Policy"),
      };`, picture, tune, folder);
    assert.equal(result.pictureUrl, "plovik-asset://localhost" + picture.replaceAll(" ", "%20"));
    assert.equal(result.wholeSize, 100);
    assert.deepEqual(result.part, [206, "bytes 10-19/100", [10, 11, 12, 13, 14, 15, 16, 17, 18, 19]]);
    assert.deepEqual(result.beyond, [416, "bytes */100"]);
    assert.equal(result.folder, 404);
    const port = result.tuneUrl.match(/^http:\/\/127\.0\.0\.1:(\d+)\/[0-9a-f]{32}\/[0-9a-f]{32}$/)?.[1];
    assert.ok(port, result.tuneUrl);
    assert.equal(result.sameUrl, true);
    assert.equal(result.otherSite, null);
    assert.deepEqual(result.media, [206, "bytes 0-3/" + wav.length, "RIFF"]);
    assert.ok(Math.abs(result.played.duration - 1) < 0.01, JSON.stringify(result.played));
    assert.match(result.policy, new RegExp(`media-src 'self' http://127\\.0\\.0\\.1:${port} blob:`));
  });

  it("rejects with the failure record, or with a string", async () => {
    assert.deepEqual(await inPage("return window.__PLOVIK_IPC__.invoke('stub_fail');"), {
      rejected: { kind: "other", service: null, message: "The stub command failed as asked" },
    });
    assert.deepEqual(await inPage("return window.__PLOVIK_IPC__.invoke('no_such_command', {});"), {
      rejected: notFoundMessage("no_such_command"),
    });
    assert.deepEqual(await inPage("return window.__PLOVIK_IPC__.window.setZoom(-1);"), {
      rejected: "set_zoom needs a positive factor",
    });
  });

  it("delivers a three-message channel in order, before its end", async () => {
    const result = await inPage(`${waitFor}
      const received = [];
      const channel = new window.__PLOVIK_IPC__.Channel((message) => received.push(message));
      const answer = await window.__PLOVIK_IPC__.invoke("stub_channel", { onMessage: channel, count: 3 });
      await waitFor(() => received.length >= 3);
      return { answer, received, reference: JSON.stringify(channel) };`);
    assert.equal(result.answer, null);
    assert.deepEqual(result.received, [{ n: 0 }, { n: 1 }, { n: 2 }]);
    assert.match(result.reference, /^"plovik-channel:\d+"$/);
  });

  it("ends a call's channels with its answer, and the page lets them go", async () => {
    const result = await inPage(`${waitFor} ${until}
      const ipc = window.__PLOVIK_IPC__;
      const received = [];
      // A channel lets go of its handler once its end is delivered: the ends are waited for by that.
      const handlers = new Map();
      const channel = (name) => {
        const made = new ipc.Channel((message) => received.push([name, message]));
        handlers.set(name, [made, made.onmessage]);
        return made;
      };
      const open = () => [...handlers].filter(([, [made, handler]]) => made.onmessage === handler).map(([name]) => name);
      const used = channel("used");
      const unused = channel("unused");
      await ipc.invoke("stub_channel", { onMessage: used, count: 2, spare: [unused] });
      await waitFor(() => received.length >= 2);
      const refused = channel("refused");
      const failed = await ipc.invoke("stub_channel", { count: 1, spare: refused }).catch((error) => error);
      await until(() => open().length === 0, "the end of every channel of the two calls").catch((error) => {
        throw new Error(error.message + ": " + open().join(", ") + " still open");
      });
      // Channels whose end arrived take nothing more, though the page still holds them.
      ipc._deliver(used.id, 2, "json", '"after the end"');
      ipc._deliver(unused.id, 0, "json", '"after the end"');
      ipc._deliver(refused.id, 0, "json", '"after the end"');
      return { received, failed: failed.message };`);
    assert.deepEqual(result, {
      received: [["used", { n: 0 }], ["used", { n: 1 }]],
      failed: "stub_channel needs onMessage",
    });
  });

  it("builds its requests from what it took before the page ran, so page code never sees the key", async () => {
    const result = await inPage(`${waitFor}
      const ipc = window.__PLOVIK_IPC__;
      const seen = [];
      // Anything a hook is handed that holds a 32-digit hex text (the key's form) counts as seen.
      const look = (value, depth = 0) => {
        if (typeof value === "string") { if (/[0-9a-f]{32}/.test(value)) seen.push(value); return; }
        if (value === null || typeof value !== "object" || depth > 3) return;
        for (const key of Reflect.ownKeys(value)) {
          try { look(typeof key === "string" ? key : "", depth + 1); look(value[key], depth + 1); } catch {}
        }
      };
      const names = ["Content-Type", "Plovik-Ipc-Key", "Plovik-Call-Id", "Plovik-Channels", "body", "headers",
                     "method", "signal", "mode", "credentials", "cache", "redirect", "referrer", "referrerPolicy",
                     "integrity", "keepalive", "window", "priority", "duplex"];
      // The setters store what they are given, as a plain assignment would, so that calls still work.
      for (const name of names) {
        Object.defineProperty(Object.prototype, name, { configurable: true,
          get() { look(this); return undefined; },
          set(value) {
            look(this);
            look(value);
            Object.defineProperty(this, name, { value, writable: true, enumerable: true, configurable: true });
          } });
      }
      const saved = { fetch: window.fetch, stringify: JSON.stringify, append: Headers.prototype.append,
                      set: Headers.prototype.set, join: Array.prototype.join, encode: window.encodeURIComponent };
      window.fetch = function (...args) { look(args); return saved.fetch.apply(this, args); };
      JSON.stringify = function (...args) { look(args); return saved.stringify.apply(this, args); };
      Headers.prototype.append = function (...args) { look(args); return saved.append.apply(this, args); };
      Headers.prototype.set = function (...args) { look(args); return saved.set.apply(this, args); };
      Array.prototype.join = function (...args) { look(this); return saved.join.apply(this, args); };
      window.encodeURIComponent = (text) => { look(text); return saved.encode(text); };
      let answers;
      try {
        const received = [];
        const channel = new ipc.Channel((message) => received.push(message));
        answers = [await ipc.invoke("stub_echo", { a: 1 }), await ipc.invoke("stub_echo"),
                   await ipc.invoke("stub_channel", { onMessage: channel, count: 1 }), await ipc.window.isMaximized()];
        await waitFor(() => received.length >= 1);
        answers.push(received);
      } finally {
        for (const name of names) delete Object.prototype[name];
        window.fetch = saved.fetch;
        JSON.stringify = saved.stringify;
        Headers.prototype.append = saved.append;
        Headers.prototype.set = saved.set;
        Array.prototype.join = saved.join;
        window.encodeURIComponent = saved.encode;
      }
      return { seen, answers };`);
    assert.deepEqual(result, {
      seen: [],
      answers: [{ command: "stub_echo", args: { a: 1 } }, { command: "stub_echo", args: null }, null, false, [{ n: 0 }]],
    });
  });

  it("holds later channel messages back until the gap is filled, and closes at the end", async () => {
    const received = await inPage(`
      const ipc = window.__PLOVIK_IPC__;
      const received = [];
      const channel = new ipc.Channel((message) => received.push(message));
      ipc._deliver(channel.id, 2, "json", '"c"');
      ipc._deliver(channel.id, 3, "end", null);
      ipc._deliver(channel.id, 0, "json", '"a"');
      ipc._deliver(channel.id, 4, "json", '"late"');
      ipc._deliver(channel.id, 1, "json", '"b"');
      ipc._deliver(channel.id, 5, "json", '"after end"');
      return received.map((m) => (m instanceof ArrayBuffer ? [...new Uint8Array(m)] : m));`);
    assert.deepEqual(received, ["a", "b", "c"]);
  });

  it("pulls bytes messages through the IPC scheme and hands them over in their order", async () => {
    const received = await inPage(`${waitFor}
      const ipc = window.__PLOVIK_IPC__;
      const received = [];
      const channel = new ipc.Channel((message) => received.push([...new Uint8Array(message)]));
      await ipc.invoke("stub_channel", { onMessage: channel, count: 4, bytes: true });
      await waitFor(() => received.length >= 4);
      return received;`);
    assert.deepEqual(received, [[], [1], [2, 2], [3, 3, 3]]);
  });
});

describe("events", () => {
  it("sends files dropped from another program to the page, with the drop position, and refuses a mixed drop whole", async () => {
    await inPage(`window.__drops = [];
      await window.__PLOVIK_IPC__.listen("plovik://file-drop", (event) => window.__drops.push(event.payload));
      return null;`);
    const local = ["file:///tmp/dropped%20one.txt", "file://localhost/home/x/two"];
    for (const [index, uris] of [local, [...local, "https://example.com/x"]].entries()) {
      const helper = spawn(process.env.PLOVIK_DRAG_SOURCE, ["640", "400", ...uris],
        // GTK keeps process-lifetime allocations that the leak checker of a sanitizer build would report.
        { env: { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY, ASAN_OPTIONS: "detect_leaks=0" },
          stdio: ["ignore", "pipe", "pipe"] });
      let output = "";
      helper.stdout.on("data", (data) => { output += data; });
      helper.stderr.on("data", (data) => { output += data; });
      const code = await new Promise((resolve) => helper.on("close", resolve));
      assert.equal(code, 0, output);
      const drops = await inPage(`${waitFor} await waitFor(() => window.__drops.length > ${index}); return window.__drops;`);
      assert.equal(drops.length, index + 1, JSON.stringify(drops));
      const drop = drops[index];
      // The page's own coordinates: the window's frame margins lie between the screen point and the page.
      assert.ok(drop.position.x > 560 && drop.position.x <= 640, JSON.stringify(drop.position));
      assert.ok(drop.position.y > 320 && drop.position.y <= 400, JSON.stringify(drop.position));
      if (index === 0) {
        assert.deepEqual(drop.paths, ["/tmp/dropped one.txt", "/home/x/two"]);
        assert.equal(drop.reason, undefined);
      } else {
        // A web link among the files: none of them is given.
        assert.deepEqual(drop.paths, []);
        assert.equal(drop.reason, "not only local files");
      }
    }
  });

  it("sends events from worker threads to listeners until they unlisten", async () => {
    const result = await inPage(`${waitFor} ${until}
      const ipc = window.__PLOVIK_IPC__;
      const seen = [];
      const unlisten = await ipc.listen("stub-event", (event) => seen.push(event));
      await ipc.invoke("stub_emit", { payload: { n: 1 } });
      await waitFor(() => seen.length >= 1);
      unlisten();
      // A listener that stays: once it has the second event, every listener of the event has had its turn.
      const stayed = [];
      const unlistenStayed = await ipc.listen("stub-event", (event) => stayed.push(event));
      await ipc.invoke("stub_emit", { payload: { n: 2 } });
      await until(() => stayed.length >= 1, "the second event at the listener that stayed");
      unlistenStayed();
      return { seen, stayed };`);
    assert.deepEqual(result, {
      seen: [{ event: "stub-event", payload: { n: 1 } }],
      stayed: [{ event: "stub-event", payload: { n: 2 } }],
    });
  });
});

describe("refused calls", () => {
  it("refuses a call without the key or with a wrong key, before dispatching it", async () => {
    const result = await inPage(`${until}
      const seen = [];
      const unlisten = await window.__PLOVIK_IPC__.listen("stub-event", (event) => seen.push(event.payload));
      const url = "ipc://localhost/command/stub_emit";
      const body = JSON.stringify({ payload: "forged" });
      const without = await fetch(url, { method: "POST", body });
      const wrong = await fetch(url, { method: "POST", body, headers: { "Plovik-Ipc-Key": "0".repeat(32) } });
      // Events reach the page in the order they were sent: once a later call's event is here, a dispatched
      // forged call's would be too.
      await window.__PLOVIK_IPC__.invoke("stub_emit", { payload: "genuine" });
      await until(() => seen.includes("genuine"), "the event of the genuine call");
      unlisten();
      return { statuses: [without.status, wrong.status], text: await without.text(), seen };`);
    assert.deepEqual(result, { statuses: [403, 403], text: "IPC call refused", seen: ["genuine"] });
  });

  it("gives sub-frames no bridge, and refuses calls from another origin", async () => {
    await browser.execute(() => {
      const same = document.createElement("iframe");
      same.id = "same-origin";
      same.src = "/index.html";
      const other = document.createElement("iframe");
      other.id = "other-origin";
      other.setAttribute("sandbox", "allow-scripts");
      other.srcdoc = "<p>other origin</p>";
      window.framesLoaded = 0;
      for (const frame of [same, other]) frame.addEventListener("load", () => { window.framesLoaded += 1; }, { once: true });
      document.body.append(same, other);
    });
    await browser.waitUntil(() => browser.execute(() => window.framesLoaded === 2), {
      timeout: 30000, interval: 20, timeoutMsg: "the two frames did not load",
    });
    await inPage(`window.seenForged = []; await window.__PLOVIK_IPC__.listen("stub-event", (e) => window.seenForged.push(e));`);

    await browser.switchFrame(await browser.$("#same-origin"));
    assert.equal(await browser.execute(() => Object.prototype.hasOwnProperty.call(window, "__PLOVIK_IPC__")), false);
    await browser.switchFrame(null);

    await browser.switchFrame(await browser.$("#other-origin"));
    const other = await inPage(`
      let parentBridge;
      try { parentBridge = typeof window.parent.__PLOVIK_IPC__; } catch (error) { parentBridge = "blocked"; }
      let outcome;
      try {
        const response = await fetch("ipc://localhost/command/stub_emit", {
          method: "POST", body: JSON.stringify({ payload: "forged" }),
          headers: { "Plovik-Ipc-Key": "0".repeat(32) } });
        outcome = response.status;
      } catch (error) { outcome = "failed"; }
      return { origin: window.origin, own: typeof window.__PLOVIK_IPC__, parentBridge, outcome };`);
    await browser.switchFrame(null);
    assert.equal(other.origin, "null");
    assert.equal(other.own, "undefined");
    assert.equal(other.parentBridge, "blocked");
    assert.notEqual(other.outcome, 200);
    // Events reach the page in the order they were sent: once a later call's event is here, a dispatched
    // forged call's would be too.
    const seen = await inPage(`${until}
      await window.__PLOVIK_IPC__.invoke("stub_emit", { payload: "genuine" });
      await until(() => window.seenForged.some((event) => event.payload === "genuine"), "the event of the genuine call");
      return window.seenForged.map((event) => event.payload);`);
    assert.deepEqual(seen, ["genuine"]);
    await browser.execute(() => document.querySelectorAll("iframe").forEach((frame) => frame.remove()));
  });
});

describe("hand-off", () => {
  it("hands the folder of a second start to the running window, which the second start leaves at once", async () => {
    const env = { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY, HOME: process.env.PLOVIK_HOME,
                  XDG_CONFIG_HOME: process.env.PLOVIK_CONFIG_HOME, ASAN_OPTIONS: "detect_leaks=0" };
    delete env.WEBKIT_INSPECTOR_SERVER;
    const child = spawn(process.env.PLOVIK_BINARY, [process.env.PLOVIK_HOME], { env, stdio: ["ignore", "ignore", "pipe"] });
    let stderrText = "";
    child.stderr.on("data", (chunk) => { stderrText += chunk; });
    const exited = new Promise((resolve) => child.on("close", (code) => resolve(code)));
    // A start that was not taken opens its own window and keeps running; end it so the suite goes on.
    const guard = setTimeout(() => child.kill("SIGTERM"), 60000);
    const code = await exited;
    clearTimeout(guard);
    assert.equal(code, 0, stderrText);
    assert.equal(stderrText, "");
  });
});

describe("window", () => {
  it("opens at 1280x820 and cannot be made smaller than 640x420", async () => {
    const start = await browser.getWindowRect();
    assert.ok(start.width >= 1280 && start.height >= 820, JSON.stringify(start));
    await browser.setWindowRect(null, null, 300, 200);
    const small = await browser.getWindowRect();
    assert.ok(small.width >= 640 && small.height >= 420, JSON.stringify(small));
    assert.ok(small.width < start.width, JSON.stringify(small));
  });

  it("answers window operations, holds a close request for the page, and ends on destroy", async () => {
    // The interface itself saves and then destroys the window on a close request, so the script answers
    // from inside its listener: the answer leaves before the interface's save has made its round trips.
    const result = await inPage(`
      const ipc = window.__PLOVIK_IPC__;
      await ipc.window.setTitle("Plovik test");
      await ipc.window.setZoom(1.25);
      await ipc.window.setZoom(1);
      const maximized = await ipc.window.isMaximized();
      const open = await ipc.invoke("stub_echo");
      let heard;
      const requested = new Promise((resolve) => { heard = resolve; });
      await ipc.listen("plovik://close-requested", (event) => heard(event));
      ipc.window.close().catch(() => {});
      return { maximized, request: await requested, open: open.command };`);
    assert.deepEqual(result, {
      maximized: false,
      request: { event: "plovik://close-requested", payload: null },
      open: "stub_echo",
    });
    // The window may already be gone when the driver wants the script's result.
    await closeWindow(browser);
  });
});

describe("inspector guard", () => {
  const freePort = () =>
    new Promise((resolve) => {
      const server = net.createServer().listen(0, "127.0.0.1", () => {
        const { port } = server.address();
        server.close(() => resolve(port));
      });
    });
  // Whether the program or a process it started listens on `port`: a listener of any other process on the
  // machine, which may take a freed port meanwhile, says nothing of the program.
  const programListens = (child, port) => [child.pid, ...descendants(child.pid)].some((pid) => listensOn(pid, port));
  // The web process starts once the web context is made, and with it any inspector listener.
  const webProcessOf = (child) =>
    descendants(child.pid).find((pid) => {
      try {
        return fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
      } catch {
        return false;
      }
    });
  const start = (args, inspector) => {
    const env = { ...process.env, DISPLAY: process.env.PLOVIK_DISPLAY, HOME: process.env.PLOVIK_HOME,
                  ASAN_OPTIONS: "detect_leaks=0", WEBKIT_INSPECTOR_SERVER: inspector };
    const child = spawn(process.env.PLOVIK_BINARY, args, { env, stdio: ["ignore", "ignore", "pipe"] });
    child.stderrText = "";
    child.stderr.on("data", (chunk) => { child.stderrText += chunk; });
    // "close", not "exit": only then has all of its output been read.
    child.exited = new Promise((resolve) => child.on("close", (code) => resolve(code)));
    return child;
  };

  it("opens no inspector port from an inherited variable without --automation", async () => {
    const port = await freePort();
    const child = start([], `127.0.0.1:${port}`);
    try {
      const deadline = Date.now() + 30000;
      while (child.exitCode === null && webProcessOf(child) === undefined && Date.now() < deadline) {
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
      assert.equal(child.exitCode, null, child.stderrText);
      assert.notEqual(webProcessOf(child), undefined, "the program started no web process");
      assert.equal(programListens(child, port), false);
    } finally {
      child.kill("SIGTERM");
      await child.exited;
    }
  });

  it("refuses --automation with an inspector address off the loopback", async () => {
    const child = start(["--automation"], "0.0.0.0:9222");
    const code = await child.exited;
    assert.equal(code, 1);
    assert.match(child.stderrText, /--automation needs WebKitWebDriver's inspector address on 127\.0\.0\.1/);
  });
});
