// The workspace notices: a switch's or a detach's news with the workspace's icon, Undo and a further button,
// and the yellow notice of workspace files that could not be read.

import { Button, Group } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import type { WorkspaceNotice } from "./switcher";
import { WorkspaceIcon } from "./WorkspaceIcon";

export const ERRORS_NOTICE_MS = 10000;

let counter = 0;
/** The switch or detach notice on screen: only the latest news stands, since only its Undo still acts. */
let shownNotice: string | null = null;

export function showWorkspaceNotice(notice: WorkspaceNotice): void {
  if (shownNotice !== null) notifications.hide(shownNotice);
  const id = `workspace-notice-${++counter}`;
  shownNotice = id;
  const { undo, action } = notice;
  notifications.show({
    id,
    autoClose: notice.durationMs,
    icon: <WorkspaceIcon icon={notice.workspace.icon} color={notice.workspace.color} size={24} />,
    withBorder: false,
    message: (
      <Group gap={6} wrap="nowrap" justify="space-between">
        <span>{notice.text}</span>
        <Group gap={2} wrap="nowrap">
          {action && (
            <Button
              size="compact-xs"
              variant="subtle"
              onClick={() => {
                notifications.hide(id);
                action.run();
              }}
            >
              {action.label}
            </Button>
          )}
          {undo && (
            <Button
              size="compact-xs"
              variant="subtle"
              onClick={() => {
                void undo().then((done) => {
                  if (done) notifications.hide(id);
                });
              }}
            >
              Undo
            </Button>
          )}
        </Group>
      </Group>
    ),
  });
}

export function showReadErrorsNotice(showDetails: () => void): void {
  const id = `workspace-errors-${++counter}`;
  notifications.show({
    id,
    color: "yellow",
    autoClose: ERRORS_NOTICE_MS,
    message: (
      <Group gap={6} wrap="nowrap" justify="space-between">
        <span>Some workspaces could not be read</span>
        <Button
          size="compact-xs"
          variant="subtle"
          onClick={() => {
            notifications.hide(id);
            showDetails();
          }}
        >
          Show details
        </Button>
      </Group>
    ),
  });
}
