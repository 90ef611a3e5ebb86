import { describe, expect, it, vi } from "vitest";
import { fetchDialogCode, lazyDialog } from "../src/dialogs/lazyDialog";

describe("dialog code", () => {
  it("is fetched in the background once for every registered dialog, and a failed fetch is left alone", async () => {
    const first = vi.fn(() => Promise.resolve({ default: () => null }));
    const failing = vi.fn(() => Promise.reject(new Error("offline")));
    lazyDialog(first);
    lazyDialog(failing);
    fetchDialogCode();
    fetchDialogCode();
    await Promise.resolve();
    expect(first).toHaveBeenCalledTimes(1);
    expect(failing).toHaveBeenCalledTimes(1);
  });
});
