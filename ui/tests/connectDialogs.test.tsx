import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useConnectDialogs } from "../src/connect/useConnectDialogs";
import type { PrefsController } from "../src/prefs/controller";
import type { ServerDialogs } from "../src/servers/dialogs";

// The form itself is tested elsewhere: here a stand-in that connects to a fixed location when pressed.
vi.mock("../src/connect/SshModal", () => ({
  SshModal: ({ onConnect }: { onConnect(location: string): void }) => (
    <button type="button" onClick={() => onConnect("ssh://build/home")}>
      Connect
    </button>
  ),
}));

afterEach(cleanup);

const controller = { snapshot: () => ({ prefs: { servers: { saved: [], recent: [] } } }) } as unknown as PrefsController;

function Host({ openLocation, expose }: { openLocation(paneId: string, location: string): void; expose(dialogs: ServerDialogs): void }) {
  const { dialogs, element } = useConnectDialogs({ controller, openLocation });
  expose(dialogs);
  return <>{element}</>;
}

describe("the connect dialogs", () => {
  it("opens the location of every connect in a row, each opening once", async () => {
    const openLocation = vi.fn();
    let dialogs: ServerDialogs | null = null;
    render(<Host openLocation={openLocation} expose={(given) => (dialogs = given)} />);
    for (let round = 1; round <= 3; round += 1) {
      act(() => dialogs!.connect("left"));
      const button = await screen.findByRole("button", { name: "Connect" });
      fireEvent.click(button);
      // A second press on the same opening does not open the location again.
      fireEvent.click(button);
      expect(openLocation).toHaveBeenCalledTimes(round);
      expect(screen.queryByRole("button", { name: "Connect" })).toBeNull();
    }
    expect(openLocation.mock.calls).toEqual([
      ["left", "ssh://build/home"],
      ["left", "ssh://build/home"],
      ["left", "ssh://build/home"],
    ]);
  });
});
