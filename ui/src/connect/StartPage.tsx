// The server dialog's start page: one tile per kind of server, and a search over the recent and saved
// servers that also takes a typed address (offering its kind's form) or a new SSH host (connect directly).

import { Alert, Button, Kbd, Text, TextInput, Tooltip, UnstyledButton } from "@mantine/core";
import { IconBrandGoogleDrive, IconBucket, IconCloud, IconFolders, IconNetwork, IconServer, IconTerminal2 } from "@tabler/icons-react";
import { useRef, type KeyboardEvent, type ReactNode } from "react";
import type { SshConfigHost } from "../servers/addresses";
import type { PickerEntry } from "../servers/addresses";
import type { ServerKind, ServersPref } from "../servers/known";
import { DIRECT_TOOLTIP, startPage } from "../servers/start";
import { ServerTile } from "./parts";

export interface ServerType {
  id: ServerKind | "smb";
  name: string;
  detail: string;
  hint: string;
  icon: ReactNode;
}

export const SERVER_TYPES: readonly ServerType[] = [
  { id: "ssh", name: "SSH / SFTP", detail: "Any machine you can reach with ssh", hint: "Linux, macOS, any host", icon: <IconTerminal2 size={20} /> },
  { id: "ftp", name: "FTP / FTPS", detail: "FTP hosting and NAS servers, with explicit or implicit TLS", hint: "Web hosting, NAS", icon: <IconServer size={20} /> },
  { id: "gdrive", name: "Google Drive", detail: "My Drive, shared drives and files shared with you", hint: "My Drive, shared drives", icon: <IconBrandGoogleDrive size={20} /> },
  { id: "webdav", name: "WebDAV", detail: "Nextcloud, ownCloud, Synology and other NAS shares", hint: "Nextcloud, ownCloud, NAS", icon: <IconCloud size={20} /> },
  { id: "s3", name: "S3", detail: "Amazon S3, Cloudflare R2, Backblaze B2, MinIO and more", hint: "AWS, R2, B2, MinIO", icon: <IconBucket size={20} /> },
  { id: "smb", name: "SMB / Windows share", detail: "Windows, Samba and NAS network folders", hint: "Windows, Samba, NAS", icon: <IconNetwork size={20} /> },
];

function entryDetail(entry: PickerEntry): string {
  if (entry.kind === "ssh" && !entry.detail.endsWith(entry.target)) return `${entry.detail} · ${entry.target}`;
  return entry.detail;
}

function entryTooltip(entry: PickerEntry): string {
  return entry.kind === "webdav" || entry.kind === "s3" || entry.kind === "ftp" ? `Connect to ${entry.name}` : entry.target;
}

/** Moves the focus among the buttons of a list by the arrow keys, Home and End. */
function moveFocus(event: KeyboardEvent<HTMLElement>, selector: string, keys: { next: string; previous: string }, wrap: boolean, before?: () => void) {
  const items = Array.from(event.currentTarget.querySelectorAll<HTMLElement>(selector));
  const at = items.indexOf(document.activeElement as HTMLElement);
  let to: number | null = null;
  if (event.key === keys.next) to = at + 1 >= items.length ? (wrap ? 0 : at) : at + 1;
  else if (event.key === keys.previous) {
    if (at <= 0 && before) {
      event.preventDefault();
      before();
      return;
    }
    to = at - 1 < 0 ? (wrap ? items.length - 1 : 0) : at - 1;
  } else if (event.key === "Home" && !wrap) to = 0;
  else if (event.key === "End" && !wrap) to = items.length - 1;
  if (to === null || items.length === 0) return;
  event.preventDefault();
  items[to]?.focus();
}

export function StartPage(props: {
  search: string;
  onSearch(text: string): void;
  servers: ServersPref;
  hosts: readonly SshConfigHost[];
  reopen: "last" | "start";
  onConnect(location: string): void;
  onType(type: ServerKind | "smb"): void;
  onNetwork(address: string): void;
}) {
  const { search, onConnect } = props;
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const page = startPage(search, props.servers, props.hosts, props.reopen);
  const matched = page.kind !== null ? SERVER_TYPES.find((type) => type.id === page.kind) ?? null : null;
  const chooseType = (type: ServerType) => {
    if (type.id === "smb") props.onNetwork(page.kind === "smb" ? search.trim() : "");
    else props.onType(type.id);
  };
  const connectDirectly = () => {
    if (page.direct?.location) onConnect(page.direct.location);
  };
  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown") {
      const first = list.current?.querySelector<HTMLElement>("[data-result]");
      if (first) {
        event.preventDefault();
        first.focus();
      }
    } else if (event.key === "Enter") {
      event.preventDefault();
      if (page.preferred) onConnect(page.preferred.path);
      else if (matched) chooseType(matched);
      else connectDirectly();
    }
  };
  const groups = (["Recent connections", "Saved servers"] as const).map((group) => ({ group, entries: page.results.filter((entry) => entry.group === group) }));

  return (
    <div className="server-start">
      <Text size="sm" fw={600} mb={6}>New connection</Text>
      <div className="server-start__tiles" role="group" aria-label="New connection" onKeyDown={(event) => moveFocus(event, "button", { next: "ArrowRight", previous: "ArrowLeft" }, true)}>
        {SERVER_TYPES.map((type) => (
          <Tooltip key={type.id} label={type.detail} openDelay={500}>
            <UnstyledButton className="server-type" onClick={() => chooseType(type)} aria-label={type.name} aria-description={type.detail}>
              <span className="server-type__icon">{type.icon}</span>
              <span className="server-type__name">{type.name}</span>
              <span className="server-type__hint">{type.hint}</span>
            </UnstyledButton>
          </Tooltip>
        ))}
      </div>
      <Text size="sm" fw={600} mt="md" mb={6}>Open a server</Text>
      <TextInput
        ref={field}
        aria-label="Search your servers"
        placeholder="Search your servers, or enter user@host"
        value={search}
        onChange={(event) => props.onSearch(event.currentTarget.value)}
        onKeyDown={onFieldKey}
        data-autofocus
        leftSection={<IconFolders size={16} />}
      />
      {matched && (
        <Alert mt="xs" color="blue" title={`This address is on ${matched.name}`} className="server-start__offer">
          <Button size="xs" variant="light" onClick={() => chooseType(matched)}>
            Add {matched.name}…
          </Button>
        </Alert>
      )}
      <div
        ref={list}
        className="server-start__results"
        role="list"
        aria-label="Servers"
        onKeyDown={(event) => moveFocus(event, "[data-result]", { next: "ArrowDown", previous: "ArrowUp" }, false, () => field.current?.focus())}
      >
        {page.direct && (
          <Tooltip label={DIRECT_TOOLTIP} openDelay={500}>
            <UnstyledButton role="listitem" data-result="" className="server-entry" onClick={connectDirectly} disabled={!page.direct.location}>
              <ServerTile name={search.trim()} color="blue" />
              <span className="server-entry__text">
                <span className="server-entry__name">{page.direct.label}</span>
                <span className="server-entry__detail">{page.direct.line}</span>
              </span>
              <span className="server-entry__go">{page.preferred || matched ? "Connect" : <Kbd>Enter</Kbd>}</span>
            </UnstyledButton>
          </Tooltip>
        )}
        {groups.map(({ group, entries }) =>
          entries.length === 0 ? null : (
            <div key={group} role="presentation">
              <Text size="xs" c="dimmed" fw={600} mt="xs" className="server-start__group">{group}</Text>
              {entries.map((entry) => (
                <UnstyledButton
                  key={entry.target}
                  role="listitem"
                  data-result=""
                  className="server-entry"
                  title={entryTooltip(entry)}
                  onClick={() => onConnect(entry.path)}
                >
                  <ServerTile name={entry.name} color={entry.color} />
                  <span className="server-entry__text">
                    <span className="server-entry__name">{entry.name}</span>
                    <span className="server-entry__detail">{entryDetail(entry)}</span>
                  </span>
                  <span className="server-entry__go">{entry === page.preferred ? <Kbd>Enter</Kbd> : "Connect"}</span>
                </UnstyledButton>
              ))}
            </div>
          ),
        )}
        {page.emptyText && <Text size="sm" c="dimmed" mt="xs">{page.emptyText}</Text>}
      </div>
      <div className="server-start__hints" aria-hidden="true">
        <span><Kbd>↑</Kbd> <Kbd>↓</Kbd> navigate</span>
        <span><Kbd>Enter</Kbd> connect</span>
        <span><Kbd>Esc</Kbd> close</span>
      </div>
    </div>
  );
}
