// The stand-in page: shows the name and checks the bridge to the back end.
const ipc = window.__PLOVIK_IPC__;
const checks = document.getElementById("checks");

function report(text, ok) {
  const item = document.createElement("li");
  item.className = ok ? "ok" : "bad";
  item.textContent = text;
  checks.append(item);
}

async function check(label, run) {
  try {
    report(`${label}: ${await run()}`, true);
  } catch (error) {
    report(`${label}: ${typeof error === "string" ? error : JSON.stringify(error)}`, false);
  }
}

if (!ipc) {
  report("bridge: missing", false);
} else {
  const titlebar = document.getElementById("titlebar");
  titlebar.addEventListener("mousedown", (event) => {
    if (event.button === 0 && event.detail === 1 && event.target.closest("button") === null) ipc.window.startDragging();
  });
  titlebar.addEventListener("dblclick", (event) => {
    if (event.target.closest("button") === null) ipc.window.toggleMaximize();
  });
  document.getElementById("minimize").addEventListener("click", () => ipc.window.minimize());
  document.getElementById("maximize").addEventListener("click", () => ipc.window.toggleMaximize());
  document.getElementById("close").addEventListener("click", () => ipc.window.close());

  await check("command", async () => JSON.stringify(await ipc.invoke("stub_echo", { text: "Plovik" })));
  await check("binary answer", async () => {
    const bytes = new Uint8Array(await ipc.invoke("stub_bytes"));
    return `${bytes.length} bytes`;
  });
  await check("channel", async () => {
    const received = [];
    const channel = new ipc.Channel((message) => received.push(message.n));
    await ipc.invoke("stub_channel", { onMessage: channel, count: 3 });
    await new Promise((resolve) => setTimeout(resolve, 50));
    return received.join(", ");
  });
}
