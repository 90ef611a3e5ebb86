// The stand-in page, shown when the interface is not built: shows the name, the window controls and
// whether the bridge to the back end is present.
const ipc = window.__PLOVIK_IPC__;
const checks = document.getElementById("checks");

function report(text, ok) {
  const item = document.createElement("li");
  item.className = ok ? "ok" : "bad";
  item.textContent = text;
  checks.append(item);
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

  report("bridge: ready", true);
}
