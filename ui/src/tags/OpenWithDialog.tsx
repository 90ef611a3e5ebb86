// The open-with dialog: every application the desktop offers for the selected files, searchable, with the
// choice to make the chosen one the default for the file type.

import { Button, Checkbox, Group, Loader, Modal, ScrollArea, Stack, Text, TextInput, UnstyledButton } from "@mantine/core";
import { useEffect, useState } from "react";
import { openWithApps } from "../bridge/commands";
import { fileUrl } from "../bridge/location";
import type { PaneId } from "../bridge/types";
import type { OpenWithApp } from "../bridge/types";
import { emptyText, initials, listedApps, offersAllToggle, openWithTitle, preselected } from "./openWithRules";
import "./tags.css";

export interface OpenWithRequest {
  paneId: PaneId;
  tabId: string;
  /** The names the back end takes (a search hit's reference, else the name). */
  names: readonly string[];
  /** The items' names as the title shows them. */
  shownNames: readonly string[];
}

export interface OpenWithDialogProps {
  /** One opening of the dialog: the caller mounts a fresh one for each request. */
  request: OpenWithRequest;
  onClose(): void;
  onOpen(appId: string, makeDefault: boolean): void;
  onError(error: unknown): void;
}

interface Listing {
  loading: boolean;
  apps: OpenWithApp[];
  canSetDefault: boolean;
}

function AppIcon({ app }: { app: OpenWithApp }) {
  const url = app.icon && window.__PLOVIK_IPC__ ? fileUrl(app.icon) : null;
  if (url) return <img src={url} alt="" width={24} height={24} />;
  return <span className="open-with__initials" aria-hidden>{initials(app.name)}</span>;
}

export function OpenWithDialog({ request, onClose, onOpen, onError }: OpenWithDialogProps) {
  const [listing, setListing] = useState<Listing>({ loading: true, apps: [], canSetDefault: false });
  const [typed, setTyped] = useState("");
  const [showAll, setShowAll] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [makeDefault, setMakeDefault] = useState(false);

  useEffect(() => {
    let current = true;
    openWithApps(request.paneId, request.tabId, [...request.names]).then(
      (answer) => {
        if (!current) return;
        const { apps, can_set_default } = answer as { apps: OpenWithApp[]; can_set_default: boolean };
        setListing({ loading: false, apps, canSetDefault: can_set_default });
        setSelected(preselected(apps));
      },
      (error) => {
        if (!current) return;
        setListing({ loading: false, apps: [], canSetDefault: false });
        onError(error);
      },
    );
    return () => {
      current = false;
    };
  }, [request, onError]);

  const shown = listedApps(listing.apps, typed, showAll);
  // The one Enter and Open act on is always a row the list shows: when the filter hides the selected
  // application, the first shown one stands in for it.
  const chosen = shown.some((app) => app.id === selected) ? selected : (shown[0]?.id ?? null);
  const open = (appId: string | null = chosen) => {
    if (appId === null) return;
    onClose();
    onOpen(appId, makeDefault);
  };

  return (
    <Modal opened onClose={onClose} title={openWithTitle(request.shownNames)} size="md" returnFocus={false}>
      <Stack gap="sm">
        <TextInput
          aria-label="Search applications"
          placeholder="Search applications"
          data-autofocus
          value={typed}
          onChange={(event) => setTyped(event.currentTarget.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              open();
            }
          }}
        />
        <ScrollArea.Autosize mah={320} type="auto">
          {listing.loading ? (
            <Group justify="center" p="md"><Loader size="sm" aria-label="Loading applications" /></Group>
          ) : shown.length === 0 ? (
            <Text size="sm" c="dimmed" p="sm">{emptyText(typed)}</Text>
          ) : (
            <div role="listbox" aria-label="Applications" className="open-with__list">
              {shown.map((app) => (
                <UnstyledButton
                  key={app.id}
                  role="option"
                  aria-selected={app.id === chosen}
                  className={`open-with__app${app.id === chosen ? " open-with__app--selected" : ""}`}
                  onClick={() => setSelected(app.id)}
                  onDoubleClick={() => open(app.id)}
                >
                  <AppIcon app={app} />
                  <Text size="sm" style={{ flex: 1 }}>{app.name}</Text>
                  {app.default && <Text size="xs" c="dimmed">Default</Text>}
                </UnstyledButton>
              ))}
            </div>
          )}
        </ScrollArea.Autosize>
        {!listing.loading && offersAllToggle(listing.apps, typed) && (
          <Button variant="subtle" size="compact-sm" onClick={() => setShowAll((held) => !held)} style={{ alignSelf: "flex-start" }}>
            {showAll ? "Show recommended only" : "Show all applications"}
          </Button>
        )}
        <Group justify="space-between" wrap="nowrap">
          {listing.canSetDefault ? (
            <Checkbox
              label="Set as default for this file type"
              checked={makeDefault}
              onChange={(event) => setMakeDefault(event.currentTarget.checked)}
              onKeyDown={(event) => {
                // Enter on the tick box opens, as it does in the search field, with the box as it stands:
                // Space is the key that ticks it.
                if (event.key !== "Enter") return;
                event.preventDefault();
                open();
              }}
            />
          ) : <span />}
          <Group gap="xs" wrap="nowrap">
            <Button variant="default" onClick={onClose}>Cancel</Button>
            <Button onClick={() => open()} disabled={chosen === null}>Open</Button>
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}
