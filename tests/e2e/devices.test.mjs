// Portable devices in the real program, driven by keys and the pointer: a device mounted by gvfsd (its
// localtest:// backend on a private session bus, which goes through gvfsd as a phone's mtp:// does, listed as
// a device by the test program) shows under Locations in the sidebar and in This PC, opens with a double
// click, lists its folders, and takes part in copies both ways with Ctrl+C and Ctrl+V.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Key, clickEntry, launch, makeTree, typeLocation, waitNotice, waitShown } from "./harness.mjs";

const THIS_PC = "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";
const DEVICE_ROOT = "localtest:///";
const ACTIVE = "section[data-pane]:not(.pane--dimmed)";

/** Every byte but A–Z, a–z, 0–9, "-", ".", "_" and "~" as "%" and two upper-case hex digits. */
function percentEncode(text) {
  let out = "";
  for (const byte of Buffer.from(text, "utf8")) {
    const c = String.fromCharCode(byte);
    out += /[A-Za-z0-9\-._~]/.test(c) ? c : `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
  }
  return out;
}

/** The location of a local folder as the localtest device shows it: its names below the device's root. */
function deviceLocation(folder) {
  const names = folder.split("/").filter((name) => name !== "").map((name) => name.replace(/%/g, "%25").replace(/\\/g, "%5C"));
  return `device://${percentEncode([THIS_PC, DEVICE_ROOT, ...names].join("\\"))}`;
}

/** The device rows under Locations: location and name. */
function deviceRows(browser) {
  return browser.execute(() =>
    [...document.querySelectorAll("[data-section=locations] .sidebar-row[data-location^='device://']")].map((row) => ({
      location: row.dataset.location,
      name: row.querySelector(".sidebar-row__name")?.textContent ?? "",
    })),
  );
}

async function waitFile(browser, file, content, why) {
  await browser.waitUntil(() => fs.existsSync(file) && fs.readFileSync(file, "utf8") === content, {
    timeout: 30000, timeoutMsg: `${why}; ${fs.existsSync(file) ? `it holds ${JSON.stringify(fs.readFileSync(file, "utf8"))}` : "nothing there"}`,
  });
}

describe("devices", () => {
  it("lists a device under Locations and in This PC, opens it with a double click, and copies to and from it", async (t) => {
    let storage = null;
    let local = null;
    const run = await launch(t, {
      gvfs: true,
      settings: { viewMode: "list", split: true },
      prepare: (dirs) => {
        // The device's items are the local disk's files as localtest:// shows them.
        storage = path.join(dirs.fixtures, "storage");
        local = path.join(dirs.fixtures, "local");
        makeTree(storage, ["on-device.txt"]);
        makeTree(local, ["to-device.txt"]);
      },
    });
    if (!run) return;
    const { browser } = run;
    await waitShown(browser, (state) => state.crumb === "Home", "the home folder's crumb never read Home");

    // The first sidebar load starts the device discovery; a later poll of the sidebar lists what it found.
    await browser.waitUntil(async () => (await deviceRows(browser)).length === 1, {
      timeout: 60000, timeoutMsg: `no device appeared under Locations: ${JSON.stringify(await deviceRows(browser))}`,
    });
    const [device] = await deviceRows(browser);
    assert.equal(device.name, "localtest");
    assert.equal(device.location, deviceLocation(""));

    // This PC, opened from the sidebar, lists the device beside the volumes; a double click opens it.
    await (await browser.$("[data-section=locations] .sidebar-row[data-location='computer:///']")).click();
    await waitShown(browser, (state) => state.crumb === "This PC" && state.names.includes("localtest"), "This PC never listed the device");
    const row = await browser.$(`${ACTIVE} [data-file-view] [role=option][aria-label="localtest"]`);
    await row.doubleClick();
    // localtest:// shows the local disk from its root, which gvfs names "/".
    await waitShown(
      browser,
      (state) => state.crumb !== "This PC" && state.names.includes("tmp") && state.names.includes("etc"),
      "the double click did not open the device's top level",
    );

    await typeLocation(browser, deviceLocation(storage));
    await waitShown(browser, (state) => state.crumb === "storage" && state.names.includes("on-device.txt"), "the device folder was not listed");
    const devicePane = (await waitShown(browser, () => true, "")).pane;
    await browser.keys([Key.Ctrl, Key.F6]);
    await typeLocation(browser, local);
    await waitShown(browser, (state) => state.crumb === "local" && state.names.includes("to-device.txt"), "the local folder was not listed");

    // From the computer to the device.
    await clickEntry(browser, "to-device.txt");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“to-device.txt” copied — paste with Ctrl+V", "no copy notice for the local file");
    await browser.keys([Key.Ctrl, Key.F6]);
    await waitShown(browser, (state) => state.pane === devicePane, "Ctrl+F6 did not go back to the device's pane");
    await browser.keys([Key.Ctrl, "v"]);
    await waitFile(browser, path.join(storage, "to-device.txt"), "to-device.txt\n", "the paste made no copy on the device");
    await waitShown(browser, (state) => state.names.includes("to-device.txt"), "the device folder does not list the copy");

    // From the device to the computer.
    await clickEntry(browser, "on-device.txt");
    await browser.keys([Key.Ctrl, "c"]);
    await waitNotice(browser, "“on-device.txt” copied — paste with Ctrl+V", "no copy notice for the device's file");
    await browser.keys([Key.Ctrl, Key.F6]);
    await browser.keys([Key.Ctrl, "v"]);
    await waitFile(browser, path.join(local, "on-device.txt"), "on-device.txt\n", "the paste made no copy from the device");
    await waitShown(browser, (state) => state.names.includes("on-device.txt"), "the local folder does not list the copy");
    assert.equal(fs.readFileSync(path.join(storage, "on-device.txt"), "utf8"), "on-device.txt\n", "the copy changed its source");
  });
});
