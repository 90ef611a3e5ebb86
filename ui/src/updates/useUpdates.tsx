// The automatic update check with its toast, and the updates dialog, whose code loads with its first
// opening. With no update service set for this copy nothing is ever sent.

import { Button, Group, Text } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { Suspense, useCallback, useEffect, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import * as commands from "../bridge/commands";
import { appFacts } from "../bridge/ipc";
import { platform } from "../bridge/platform";
import type { PrefsController } from "../prefs/controller";
import { fetchRelease, isOffered, newInstallId, relativeDate, requestPlatform, UPDATE_TOAST_ID, type Release } from "./release";

const UpdatesDialog = lazyDialog(() => import("./UpdatesDialog").then((module) => ({ default: module.UpdatesDialog })));

export const AUTO_CHECK_DELAY_MS = 5000;

/** Opens the download page; a failure gets its own red notice that names the page. */
export function openDownloads(version: string): void {
  commands.openDownloadPage().catch(() => {
    const page = appFacts().downloadPage;
    notifications.show({
      color: "red",
      title: "Couldn’t open your browser",
      message: `Visit ${page} to download Plovik ${version}.`,
      autoClose: 10_000,
    });
  });
}

function showUpdateToast(release: Release, installed: string, controller: PrefsController, openDetails: () => void): void {
  const released = relativeDate(release.publishedAt);
  const hide = () => notifications.hide(UPDATE_TOAST_ID);
  notifications.show({
    id: UPDATE_TOAST_ID,
    autoClose: false,
    title: `Plovik ${release.version} is available`,
    "data-state": "available",
    message: (
      <div className="update-toast">
        <Text size="sm">
          {installed} <span aria-label="to">→</span> {release.version}
          {released !== null && ` · released ${released}`}
        </Text>
        <Group gap="xs" mt="xs">
          {appFacts().downloadPage !== "" && (
            <Button size="compact-sm" onClick={() => (hide(), openDownloads(release.version))}>
              Download
            </Button>
          )}
          <Button size="compact-sm" variant="default" onClick={() => (hide(), openDetails())}>
            Details
          </Button>
          <Button
            size="compact-sm"
            variant="subtle"
            onClick={() => {
              hide();
              controller.setPrefs({ skippedUpdate: release.version });
              notifications.show({
                message: `You won’t be notified about Plovik ${release.version} again. Check for Updates in the main menu at any time.`,
                autoClose: 5000,
              });
            }}
          >
            Skip This Version
          </Button>
        </Group>
      </div>
    ),
  } as Parameters<typeof notifications.show>[0]);
}

/** One automatic check; every failure ends it silently. */
async function automaticCheck(endpoint: string, signal: AbortSignal, controller: PrefsController, openDetails: () => void) {
  try {
    if (await commands.openedByPlovik()) return;
    if (signal.aborted) return;
    let installId = controller.snapshot().prefs.installId;
    if (installId === "") {
      installId = newInstallId();
      controller.setPrefs({ installId });
    }
    const version = appFacts().version;
    const architecture = await commands.cpuArch().then(
      (name) => (typeof name === "string" ? name : ""),
      () => "",
    );
    if (signal.aborted || version === "") return;
    const release = await fetchRelease(endpoint, { version, platform: requestPlatform(platform, architecture), installId }, signal);
    if (signal.aborted || !isOffered(release, version, platform, controller.snapshot().prefs.skippedUpdate)) return;
    showUpdateToast(release, version, controller, openDetails);
  } catch {
    // Silent by design: the check runs unasked, so its failures never interrupt the user.
  }
}

/**
 * Runs the automatic check 5 s after start and whenever checkUpdates turns on; turning it off or leaving the
 * page cancels the timer and the request. Gives the updates dialog's opener and element.
 */
export function useUpdates(controller: PrefsController, checkUpdates: boolean) {
  const [serial, setSerial] = useState(0);
  const open = useCallback(() => setSerial((current) => current + 1), []);
  const close = useCallback(() => setSerial(0), []);

  useEffect(() => {
    const endpoint = appFacts().updateEndpoint;
    if (!checkUpdates || endpoint === "") return;
    const abort = new AbortController();
    const timer = setTimeout(() => void automaticCheck(endpoint, abort.signal, controller, open), AUTO_CHECK_DELAY_MS);
    return () => {
      clearTimeout(timer);
      abort.abort(new Error("The update check was cancelled."));
    };
  }, [checkUpdates, controller, open]);

  return {
    open,
    element: serial > 0 && (
      <Suspense fallback={null}>
        <UpdatesDialog key={serial} opened onClose={close} />
      </Suspense>
    ),
  };
}
