// The updates dialog: the installed version beside the latest release, checked when the dialog opens and
// again on request. It sends no query: the version, platform and install id go only with the automatic
// check.

import { Alert, Badge, Button, Group, Modal, Skeleton, Stack, Switch, Text, Tooltip } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { useCallback, useEffect, useState } from "react";
import * as commands from "../bridge/commands";
import { appFacts, errorText } from "../bridge/ipc";
import { platform } from "../bridge/platform";
import { usePrefs } from "../prefs/PrefsProvider";
import {
  dialogState,
  fetchRelease,
  platformName,
  relativeDate,
  serviceHost,
  TEXTS,
  UPDATE_TOAST_ID,
  type DialogInputs,
  type DialogState,
} from "./release";

function headline(state: DialogState, version: string | undefined): string {
  switch (state) {
    case "checking":
      return "Checking for updates…";
    case "error":
      return "Couldn’t check for updates";
    case "available":
      return `Plovik ${version} is available`;
    case "pending":
      return `Plovik ${version} is on its way`;
    case "current":
      return "You’re up to date";
    case "ahead":
      return "You’re ahead of the latest release";
  }
}

export function UpdatesDialog({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  const { prefs, setPrefs } = usePrefs();
  const facts = appFacts();
  const [round, setRound] = useState(0);
  const [answer, setAnswer] = useState<(DialogInputs & { round: number }) | null>(null);
  const [download, setDownload] = useState<{ busy: boolean; failed: boolean }>({ busy: false, failed: false });

  useEffect(() => {
    notifications.hide(UPDATE_TOAST_ID);
  }, []);

  // Both tasks of one round: the installed version, and the release fetched without a query. Nothing is
  // sent when this copy has no update service.
  useEffect(() => {
    const abort = new AbortController();
    const current: DialogInputs["current"] = facts.version !== "" ? { status: "done", version: facts.version } : { status: "failed" };
    const latest: Promise<DialogInputs["latest"]> =
      facts.updateEndpoint === ""
        ? Promise.resolve({ status: "failed", message: TEXTS.noService })
        : fetchRelease(facts.updateEndpoint, null, abort.signal).then(
            (release) => ({ status: "done", release }),
            (error) => ({ status: "failed", message: errorText(error) }),
          );
    void latest.then((result) => {
      if (!abort.signal.aborted) setAnswer({ current, latest: result, round });
    });
    return () => abort.abort(new Error("The update check was cancelled."));
  }, [round, facts.version, facts.updateEndpoint]);

  const inputs: DialogInputs =
    answer !== null && answer.round === round ? answer : { current: { status: "pending" }, latest: { status: "pending" } };
  const { state, error, newer } = dialogState(inputs, platform);
  const release = inputs.latest.status === "done" ? inputs.latest.release : null;
  const host = serviceHost(facts.updateEndpoint);
  const released = release ? relativeDate(release.publishedAt) : null;
  const checking = state === "checking";

  const detail = (() => {
    switch (state) {
      case "checking":
        return `Asking ${host} for the latest release.`;
      case "error":
        return error;
      case "available":
        return `Download it from ${host}, then install it over this version. Your settings and workspaces remain.`;
      case "pending":
        return `Packages for ${platformName(platform)} aren’t published yet. Check back soon.`;
      case "current":
        return "This is the latest version of Plovik.";
      case "ahead":
        return `This build is newer than the version published on ${host}.`;
    }
  })();

  const checkAgain = useCallback(() => {
    setDownload({ busy: false, failed: false });
    setRound((value) => value + 1);
  }, []);

  const openDownloads = () => {
    setDownload({ busy: true, failed: false });
    commands.openDownloadPage().then(
      () => setDownload({ busy: false, failed: false }),
      () => setDownload({ busy: false, failed: true }),
    );
  };

  return (
    <Modal opened={opened} onClose={onClose} title="Updates" size="md">
      <Stack gap="md" className="updates" data-state={state}>
        <div>
          <Text fw={600} size="lg" className="updates__headline">
            {headline(state, release?.version)}
          </Text>
          <Text size="sm" c="dimmed" className="updates__detail">
            {detail}
          </Text>
        </div>
        <div>
          <Text size="sm" fw={600}>Versions</Text>
          <dl className="facts">
            <div className="facts__row">
              <dt className="facts__label">Installed</dt>
              <dd className="facts__value">{facts.version || "—"}</dd>
            </div>
            <div className="facts__row">
              <dt className="facts__label">
                Latest
                {release && released !== null && (
                  <Tooltip label={new Date(release.publishedAt).toLocaleString()}>
                    <Text span size="xs" c="dimmed" ml="xs">{`released ${released}`}</Text>
                  </Tooltip>
                )}
              </dt>
              <dd className="facts__value">
                {checking && !release ? <Skeleton height={12} width={60} /> : (release?.version ?? "—")}
                {newer && <Badge size="xs" ml="xs">New</Badge>}
              </dd>
            </div>
          </dl>
          <Text size="xs" c="dimmed">
            Checks at startup send Plovik’s version, your platform and a random install identifier. Your files stay out of the request.
          </Text>
        </div>
        {download.failed && (
          <Alert color="red" title="Couldn’t open your browser">
            {`Visit ${facts.downloadPage} to download Plovik${release ? ` ${release.version}` : ""}.`}
          </Alert>
        )}
        <Group justify="space-between">
          <Switch
            label="Check at startup"
            checked={prefs.checkUpdates}
            onChange={(event) => setPrefs({ checkUpdates: event.currentTarget.checked })}
          />
          <Group gap="xs">
            <Button variant="default" loading={checking} onClick={checkAgain}>
              {error !== null ? "Try Again" : "Check Again"}
            </Button>
            {facts.downloadPage !== "" && (
              <Button variant={state === "available" ? "filled" : "default"} loading={download.busy} onClick={openDownloads}>
                {state === "available" ? "Download Update" : "View Downloads"}
              </Button>
            )}
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}
