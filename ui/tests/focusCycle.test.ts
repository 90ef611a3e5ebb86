import { afterEach, describe, expect, it } from "vitest";
import { areaOf, FocusCycle, shownAreas, stepArea } from "../src/shell/focusCycle";

afterEach(() => {
  document.body.innerHTML = "";
});

/** A window of one pane with the top bar in the header, the sidebar and a command bar. */
function window(): void {
  document.body.innerHTML = `
    <header class="header-bar">
      <div class="top-bar">
        <button aria-label="Back" disabled></button><button aria-label="Forward"></button>
        <div class="path-bar"><button>home</button></div>
        <button aria-label="Search"></button>
      </div>
    </header>
    <nav class="sidebar"><button>Documents</button><button aria-current="location">Home</button></nav>
    <section data-pane="left">
      <div class="tab-strip"><div role="tablist"><button role="tab" aria-selected="false">a</button><button role="tab" aria-selected="true">b</button></div></div>
      <div data-file-view tabindex="0"><div role="option" tabindex="-1">x</div></div>
      <div class="command-bar"><button>New Folder</button><button>Copy</button></div>
    </section>`;
}

/** Starting location editing puts the location field where the path bar was and focuses it. */
function startEditing() {
  const bar = document.querySelector(".path-bar")!;
  const field = document.createElement("input");
  field.className = "location-field";
  bar.replaceWith(field);
  field.focus();
}

const focusedArea = () => areaOf(shownAreas(document, "left"), document.activeElement);

describe("the focus cycle", () => {
  it("steps through the shown areas in order and back, wrapping", () => {
    window();
    const cycle = new FocusCycle(document, startEditing);
    const stop = cycle.attach(() => "left");
    document.querySelector<HTMLElement>("[data-file-view]")!.focus();
    const seen = [focusedArea()];
    for (let step = 0; step < 6; step++) {
      cycle.move("left", 1);
      seen.push(focusedArea());
    }
    expect(seen).toEqual(["files", "path", "search", "topBar", "tabs", "commandBar", "sidebar"]);
    // Each area's preferred element: the selected tab, the side item of the current location.
    expect(document.activeElement?.textContent).toBe("Home");
    cycle.move("left", 1);
    expect(focusedArea()).toBe("files");
    cycle.move("left", -1);
    expect(focusedArea()).toBe("sidebar");
    stop();
  });

  it("gives an area back the element that last had the focus there", () => {
    window();
    const cycle = new FocusCycle(document, startEditing);
    const stop = cycle.attach(() => "left");
    const copy = [...document.querySelectorAll<HTMLElement>(".command-bar button")][1];
    copy.focus();
    document.querySelector<HTMLElement>("nav.sidebar button")!.focus();
    cycle.move("left", -1);
    expect(document.activeElement).toBe(copy);
    // The top bar starts at its first enabled button.
    document.querySelector<HTMLElement>(".tab-strip [role=tab]")!.focus();
    cycle.move("left", -1);
    expect(document.activeElement?.getAttribute("aria-label")).toBe("Forward");
    stop();
  });

  it.each([
    [["files", "path", "tabs"], null, 1, "files"],
    [["files", "path", "tabs"], null, -1, "tabs"],
    [["files", "path", "tabs"], "tabs", 1, "files"],
    [["files", "path", "tabs"], "files", -1, "tabs"],
    [[], null, 1, null],
  ] as const)("from %j at %s by %i goes to %s", (shown, current, step, next) => {
    expect(stepArea(shown, current, step)).toBe(next);
  });
});
