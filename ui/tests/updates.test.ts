import { describe, expect, it, vi } from "vitest";
import {
  compareVersions,
  dialogState,
  fetchRelease,
  isOffered,
  newInstallId,
  relativeDate,
  requestPlatform,
  validateRelease,
  type Release,
} from "../src/updates/release";

const release = (fields: Partial<Release> = {}): Release => ({
  version: "1.2.0",
  publishedAt: "2026-12-01T10:00:00Z",
  platforms: ["linux", "windows"],
  ...fields,
});

describe("version numbers", () => {
  it.each([
    ["1.10.0", "1.9.9", 1],
    ["1.9.9", "1.10.0", -1],
    ["0.9.6", "0.9.6", 0],
    ["2.0.0", "1.99.99", 1],
  ])("%s against %s gives %i", (a, b, sign) => {
    expect(compareVersions(a, b)).toBe(sign);
  });

  it.each(["01.2.3", "1.01.0", "v1.2.3", "1.2", "1.2.3-beta", "1.2.3.4", "9007199254740992.0.0", ""])("refuses %j", (text) => {
    expect(() => compareVersions(text, "1.0.0")).toThrow("Unrecognized version number.");
  });
});

describe("release validation", () => {
  it.each([
    [{ version: "1.2.3", publishedAt: "2026-01-01T00:00:00Z", platforms: ["linux"], notes: "extra" }, null],
    [null, "Invalid release information."],
    [[], "Invalid release information."],
    [{ version: "1.2.3", publishedAt: "2026-01-01T00:00:00Z", platforms: [] }, "Invalid release information."],
    [{ version: "1.2.3", publishedAt: "2026-01-01T00:00:00Z", platforms: ["linux", "beos"] }, "Invalid release information."],
    [{ version: "1.2.3", publishedAt: "not a date", platforms: ["linux"] }, "Invalid release information."],
    [{ version: 123, publishedAt: "2026-01-01T00:00:00Z", platforms: ["linux"] }, "Invalid release information."],
    [{ version: "1.2", publishedAt: "2026-01-01T00:00:00Z", platforms: ["linux"] }, "Unrecognized version number."],
  ])("%j", (value, failure) => {
    if (failure === null) expect(validateRelease(value)).toEqual({ version: "1.2.3", publishedAt: "2026-01-01T00:00:00Z", platforms: ["linux"] });
    else expect(() => validateRelease(value)).toThrow(failure);
  });
});

describe("the offer test and the dialog's state", () => {
  it.each([
    ["a newer release for this platform", release(), "linux", "", true],
    ["a release for Linux only, on Windows", release({ platforms: ["linux"] }), "windows", "", false],
    ["a release for the Arm build", release({ platforms: ["linux-arm64"] }), "linux", "", true],
    ["the skipped version", release(), "linux", "1.2.0", false],
    ["the installed version", release({ version: "1.0.0" }), "linux", "", false],
  ] as const)("%s: offered %s", (_name, candidate, platform, skipped, offered) => {
    expect(isOffered(candidate, "1.0.0", platform, skipped)).toBe(offered);
  });

  it.each([
    ["available", release(), "linux", "1.0.0"],
    ["pending", release({ platforms: ["linux"] }), "windows", "1.0.0"],
    ["current", release({ version: "1.0.0" }), "linux", "1.0.0"],
    ["ahead", release({ version: "0.9.0" }), "linux", "1.0.0"],
  ] as const)("%s", (state, latest, platform, installed) => {
    expect(dialogState({ current: { status: "done", version: installed }, latest: { status: "done", release: latest } }, platform).state).toBe(state);
  });

  it("reports a skipped version as available in the dialog, and the failures' texts", () => {
    expect(isOffered(release(), "1.0.0", "linux", "1.2.0")).toBe(false);
    expect(dialogState({ current: { status: "done", version: "1.0.0" }, latest: { status: "done", release: release() } }, "linux").state).toBe("available");
    expect(dialogState({ current: { status: "failed" }, latest: { status: "done", release: release() } }, "linux").error).toBe(
      "Could not read the installed version. Please try again.",
    );
    expect(dialogState({ current: { status: "done", version: "1.0.0" }, latest: { status: "failed", message: "Error: boom" } }, "linux").error).toBe("boom");
    expect(dialogState({ current: { status: "done", version: "dev" }, latest: { status: "done", release: release() } }, "linux").error).toBe(
      "Could not compare version numbers. Visit the download page to review the latest release.",
    );
    expect(dialogState({ current: { status: "pending" }, latest: { status: "idle" } }, "linux").state).toBe("checking");
  });

  it("names the Arm build and makes a version-4 install id", () => {
    expect([requestPlatform("linux", "aarch64"), requestPlatform("linux", "x86_64"), requestPlatform("linux", "")]).toEqual([
      "linux-arm64", "linux", "linux",
    ]);
    expect(newInstallId(() => new Uint8Array(16).fill(0xff))).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(newInstallId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe("relative release dates", () => {
  const now = Date.parse("2026-12-15T12:00:00Z");
  const daysAgo = (days: number) => new Date(now - days * 86_400_000).toISOString();
  it.each([
    [0, "today"],
    [1, "yesterday"],
    [3, "3 days ago"],
    [13, "13 days ago"],
    [14, "2 weeks ago"],
    [8, "8 days ago"],
    [59, "8 weeks ago"],
    [60, "2 months ago"],
    [729, "24 months ago"],
    [730, "2 years ago"],
    [-1, null],
  ])("%i days ago reads %j", (days, text) => {
    expect(relativeDate(daysAgo(days), now)).toBe(text);
  });

  it("shows nothing for a date it cannot read", () => {
    expect(relativeDate("someday", now)).toBeNull();
  });
});

describe("fetching the release", () => {
  const body = { version: "9.9.9", publishedAt: "2026-12-01T00:00:00Z", platforms: ["linux"] };
  const answer = (status: number, text: string) => async () => new Response(text, { status });

  it.each([
    ["a 404", answer(404, ""), "No published release is available yet. Please try again later."],
    ["a 500", answer(500, "oops"), "Release information is temporarily unavailable. Please try again."],
    ["a body that is not JSON", answer(200, "<html>"), "Invalid release information. Please try again later."],
    ["a body nested too deep", answer(200, `${"[".repeat(9)}${"]".repeat(9)}`), "Invalid release information. Please try again later."],
    ["an invalid release", answer(200, JSON.stringify({ ...body, platforms: [] })), "Invalid release information."],
    ["a network failure", async () => Promise.reject(new TypeError("Load failed")), "Could not reach the update service. Check your internet connection and try again."],
  ])("%s", async (_name, fetcher, text) => {
    await expect(fetchRelease("http://127.0.0.1:1/latest", null, undefined, fetcher as typeof fetch)).rejects.toThrow(text);
  });

  it("reads a release whose strings hold brackets and escaped quotes", async () => {
    const text = JSON.stringify({ ...body, notes: '[[[[[[[[[["\\"' });
    await expect(fetchRelease("http://127.0.0.1:1/latest", null, undefined, answer(200, text) as typeof fetch)).resolves.toEqual(body);
  });

  it("sends the query in order with the request settings, and none from the dialog", async () => {
    const fetcher = vi.fn(async () => new Response(JSON.stringify(body), { status: 200 }));
    await expect(
      fetchRelease("https://u.example.com/latest", { version: "0.9.6", platform: "linux", installId: "a b" }, undefined, fetcher as typeof fetch),
    ).resolves.toEqual(body);
    await fetchRelease("https://u.example.com/latest", null, undefined, fetcher as typeof fetch);
    const calls = fetcher.mock.calls as unknown as [string, RequestInit][];
    expect(calls.map(([url]) => url)).toEqual(["https://u.example.com/latest?v=0.9.6&p=linux&i=a+b", "https://u.example.com/latest"]);
    expect(calls[0][1]).toMatchObject({ redirect: "error", cache: "no-store", credentials: "omit", headers: { Accept: "application/json" } });
  });

  it("gives up after 10 seconds with the time-out text", async () => {
    vi.useFakeTimers();
    const fetcher = (_url: string, init: RequestInit) =>
      new Promise<Response>((_resolve, reject) => init.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    const pending = fetchRelease("https://u.example.com/latest", null, undefined, fetcher as typeof fetch);
    const outcome = expect(pending).rejects.toThrow("The update check timed out. Please try again.");
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
  });
});
