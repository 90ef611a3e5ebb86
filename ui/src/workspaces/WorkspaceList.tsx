// The workspace manager's list: the workspaces in their order with where each is open, reordered by
// dragging one onto another or by Alt+Up and Alt+Down on the focused one; the new order's place is announced.

import { Button, Stack } from "@mantine/core";
import { IconGripVertical, IconPlus } from "@tabler/icons-react";
import { useRef, useState } from "react";
import type { WorkspaceOverview } from "../bridge/types";
import { movedBefore, movedBy } from "./rules";
import { WorkspaceIcon } from "./WorkspaceIcon";

export const WORKSPACE_DRAG_TYPE = "application/x-plovik-workspace";

const whereNotes = (overview: WorkspaceOverview, id: string) =>
  [
    overview.active === id && "Current",
    overview.elsewhere.includes(id) && "In another window",
    overview.machineDefault === id && "Opens at startup",
  ].filter(Boolean).join(" · ");

export function WorkspaceList({ overview, shownId, onSelect, onReorder, onNew }: {
  overview: WorkspaceOverview;
  shownId: string | null;
  onSelect(id: string): void;
  /** Saves the new order; answers the overview that holds it, or null when the save failed. */
  onReorder(order: string[]): Promise<WorkspaceOverview | null>;
  onNew(): void;
}) {
  const [dragging, setDragging] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const list = useRef<HTMLUListElement>(null);
  const all = overview.workspaces;
  const order = all.map((workspace) => workspace.id);

  const reorder = (next: string[], moved: string) => {
    void onReorder(next).then((answer) => {
      if (!answer) return;
      const at = answer.workspaces.findIndex((workspace) => workspace.id === moved);
      const record = answer.workspaces[at];
      if (record) setAnnouncement(`${record.name}, position ${at + 1} of ${answer.workspaces.length}`);
      // The moved item keeps the keyboard focus in its new place.
      requestAnimationFrame(() =>
        [...(list.current?.querySelectorAll<HTMLElement>("[data-workspace]") ?? [])].find((node) => node.dataset.workspace === moved)?.focus(),
      );
    });
  };

  return (
    <Stack gap="xs" className="workspace-manager__list">
      <ul ref={list} className="workspace-list" aria-label="Workspaces">
        {all.map((record) => {
          const notes = whereNotes(overview, record.id);
          return (
            <li
              key={record.id}
              draggable
              className={`workspace-list__item${record.id === shownId ? " workspace-list__item--selected" : ""}${dragging === record.id ? " workspace-list__item--dragging" : ""}`}
              onDragStart={(event) => {
                event.dataTransfer.setData(WORKSPACE_DRAG_TYPE, record.id);
                event.dataTransfer.effectAllowed = "move";
                setDragging(record.id);
              }}
              onDragEnd={() => setDragging(null)}
              onDragOver={(event) => {
                if (event.dataTransfer.types.includes(WORKSPACE_DRAG_TYPE)) {
                  event.preventDefault();
                  event.dataTransfer.dropEffect = "move";
                }
              }}
              onDrop={(event) => {
                const dragged = event.dataTransfer.getData(WORKSPACE_DRAG_TYPE);
                if (!dragged) return;
                event.preventDefault();
                setDragging(null);
                const next = movedBefore(order, dragged, record.id);
                if (next) reorder(next, dragged);
              }}
            >
              <button
                type="button"
                data-workspace={record.id}
                aria-current={record.id === shownId || undefined}
                aria-describedby="workspace-reorder-hint"
                className="workspace-list__button"
                onClick={(event) => {
                  onSelect(record.id);
                  // A clicked button is not focused in every engine; the chosen item takes the focus, so the
                  // reordering keys act on it.
                  event.currentTarget.focus();
                }}
                onKeyDown={(event) => {
                  if (!event.altKey || (event.key !== "ArrowUp" && event.key !== "ArrowDown")) return;
                  event.preventDefault();
                  event.stopPropagation();
                  const next = movedBy(order, record.id, event.key === "ArrowUp" ? -1 : 1);
                  if (next) reorder(next, record.id);
                }}
              >
                <IconGripVertical size={14} className="workspace-list__grip" aria-hidden="true" />
                <WorkspaceIcon icon={record.icon} color={record.color} size={22} />
                <span className="workspace-list__text">
                  <span className="workspace-list__name">{record.name}</span>
                  {notes && <span className="workspace-list__notes">{notes}</span>}
                </span>
              </button>
            </li>
          );
        })}
      </ul>
      <span id="workspace-reorder-hint" hidden>
        Alt+Up or Alt+Down to reorder
      </span>
      <Button variant="subtle" leftSection={<IconPlus size={14} />} onClick={onNew}>
        New Workspace…
      </Button>
      <div role="status" aria-live="polite" className="visually-hidden">
        {announcement}
      </div>
    </Stack>
  );
}
