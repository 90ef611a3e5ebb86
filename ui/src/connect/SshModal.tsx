// The server dialog, "Connect to Server": a start page to open a recent or saved server, connect directly
// to a typed SSH host or pick the kind of a new server, and one form page per kind. Everything typed lives
// in this dialog's state and goes when it closes; only saved records reach the "servers" preference.

import { ActionIcon, CloseButton, Divider, Group, Modal, Text } from "@mantine/core";
import { notifications } from "@mantine/notifications";
import { IconArrowLeft } from "@tabler/icons-react";
import { useEffect, useState } from "react";
import { getSshConfigs } from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { usePrefs } from "../prefs/PrefsProvider";
import { alreadySavedAs, upsertSaved, type SshConfigHost } from "../servers/addresses";
import { startFolder, type SavedServer, type ServerKind } from "../servers/known";
import { DriveForm } from "./DriveForm";
import { FtpForm } from "./FtpForm";
import { S3Form } from "./S3Form";
import { SERVER_TYPES, StartPage } from "./StartPage";
import type { SshHostsState } from "./SshForm";
import { SshForm } from "./SshForm";
import { WebDavForm } from "./WebDavForm";
import type { FormProps } from "./parts";
import "./connect.css";

export interface SshModalProps {
  opened: boolean;
  /** Absent: the start page; null: a new SSH server; a record: that record's edit form. */
  initial?: SavedServer | null;
  onClose(): void;
  onConnect(location: string): void;
  onNetwork(address: string): void;
}

type Page = { kind: "start" } | { kind: "form"; type: ServerKind; record: SavedServer | null };

function hostsOf(answer: unknown[]): SshConfigHost[] {
  return answer.flatMap((row) => {
    if (typeof row !== "object" || row === null) return [];
    const { alias, host, user, port } = row as Record<string, unknown>;
    if (typeof alias !== "string") return [];
    return [{ alias, host: typeof host === "string" ? host : alias, user: typeof user === "string" ? user : "", port: typeof port === "number" ? port : 22 }];
  });
}

export function SshModal({ opened, initial, onClose, onConnect, onNetwork }: SshModalProps) {
  const { prefs, controller } = usePrefs();
  const [page, setPage] = useState<Page>(() =>
    initial === undefined ? { kind: "start" } : { kind: "form", type: initial?.kind ?? "ssh", record: initial },
  );
  const [search, setSearch] = useState("");
  const [ssh, setSsh] = useState<SshHostsState>({ hosts: [], reading: true, failure: null });

  useEffect(() => {
    let alive = true;
    getSshConfigs().then(
      (answer) => alive && setSsh({ hosts: hostsOf(Array.isArray(answer) ? answer : []), reading: false, failure: null }),
      (failure: unknown) => alive && setSsh({ hosts: [], reading: false, failure: failureOf(failure).message }),
    );
    return () => {
      alive = false;
    };
  }, []);

  const connect = onConnect;
  const saved = (record: SavedServer, previous: string | undefined, andConnect: boolean) => {
    // The same connection typed anew is the server already saved: its record keeps its name, and the
    // person is told where the details went instead of seeing that server renamed.
    const other = alreadySavedAs(controller.snapshot().prefs.servers, record, previous);
    if (other) {
      notifications.show({
        color: "yellow",
        title: `Already saved as “${other.name}”`,
        message: `“${other.name}” keeps its name, and the sign-in you entered is saved for it. Rename it from its sidebar menu.`,
        autoClose: 7000,
      });
    } else {
      controller.setPrefs((current) => ({ servers: upsertSaved(current.servers, record, previous ?? record.target) }));
    }
    const opened = other ?? record;
    if (andConnect) connect(startFolder(opened.target, opened.startPath));
    else onClose();
  };
  const openType = (type: ServerKind | "smb") => {
    if (type === "smb") onNetwork("");
    else setPage({ kind: "form", type, record: null });
  };

  const typeName = page.kind === "form" ? SERVER_TYPES.find((type) => type.id === page.type)?.name ?? "" : "";
  const header =
    page.kind === "start" ? (
      <Text fw={600}>Connect to Server</Text>
    ) : (
      <Group gap="xs" wrap="nowrap">
        <ActionIcon variant="subtle" aria-label="All servers" title="All servers" onClick={() => setPage({ kind: "start" })}>
          <IconArrowLeft size={16} />
        </ActionIcon>
        <Divider orientation="vertical" />
        <Text fw={600}>{page.record ? `Edit ${typeName}` : typeName}</Text>
      </Group>
    );

  const form = (): React.ReactNode => {
    if (page.kind !== "form") return null;
    const props: FormProps = {
      record: page.record,
      search,
      onSaved: (record, andConnect) => saved(record, page.record?.target, andConnect),
      onConnect: connect,
    };
    const key = `${page.type}:${page.record?.target ?? ""}`;
    switch (page.type) {
      case "ssh":
        return <SshForm key={key} {...props} ssh={ssh} servers={prefs.servers} reopen={prefs.serverReopen} />;
      case "ftp":
        return <FtpForm key={key} {...props} />;
      case "webdav":
        return <WebDavForm key={key} {...props} />;
      case "s3":
        return <S3Form key={key} {...props} />;
      case "gdrive":
        return <DriveForm key={key} {...props} servers={prefs.servers} />;
    }
  };

  return (
    <Modal
      opened={opened}
      onClose={onClose}
      size={600}
      withCloseButton={false}
      padding="md"
      returnFocus={false}
      aria-label="Connect to Server"
      classNames={{ content: "server-dialog" }}
    >
      <Group justify="space-between" wrap="nowrap" mb="sm" className="server-dialog__header">
        {header}
        <CloseButton aria-label="Close" onClick={onClose} />
      </Group>
      {page.kind === "start" ? (
        <StartPage
          search={search}
          onSearch={setSearch}
          servers={prefs.servers}
          hosts={ssh.hosts}
          reopen={prefs.serverReopen}
          onConnect={connect}
          onType={openType}
          onNetwork={onNetwork}
        />
      ) : (
        form()
      )}
    </Modal>
  );
}
