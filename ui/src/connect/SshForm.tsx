// The SSH / SFTP form: a host or ssh alias with optional user, port and starting folder, tested through the
// program's own ssh (config, keys and agent; never a password) and saved as a record of the "servers"
// preference. No secret is typed here.

import { Alert, Button, Group, Stack, Text, TextInput, Title, UnstyledButton } from "@mantine/core";
import { useEffect, useRef, useState, type ClipboardEvent, type FormEvent } from "react";
import { failureOf } from "../bridge/ipc";
import { CopyableError } from "../bridge/notice";
import { testSshConnection } from "../bridge/commands";
import type { Failure } from "../bridge/types";
import { parseSshAddress, sshConfigEntries, type SshConfigHost } from "../servers/addresses";
import { savedServers, type ServersPref } from "../servers/known";
import { isPastedSshAddress, sshProblems, sshTarget, sshValues, type SshFields } from "../servers/forms";
import { failureAdvice } from "../views/failureAdvice";
import { AppearanceSection, ServerTile, formAdvice, type Appearance, type FormProps } from "./parts";

export interface SshHostsState {
  hosts: readonly SshConfigHost[];
  reading: boolean;
  failure: string | null;
}

type TestResult = { target: string } & ({ state: "running" } | { state: "connected" } | { state: "failed"; failure: Failure });

export function SshForm({ record, search, onSaved, onConnect, ssh, servers, reopen }: FormProps & { ssh: SshHostsState; servers: ServersPref; reopen: "last" | "start" }) {
  const [fields, setFields] = useState<SshFields>(() => {
    const parsed = parseSshAddress(record ? record.target : search);
    return { host: parsed.host, user: parsed.user, port: parsed.port, startPath: record?.startPath ?? parsed.startPath };
  });
  const [advanced, setAdvanced] = useState(fields.port !== "" || fields.startPath !== "");
  const [checked, setChecked] = useState(false);
  const [appearance, setAppearance] = useState<Appearance>({ name: record?.name ?? "", color: record?.color, icon: record?.icon });
  const [result, setResult] = useState<TestResult | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const sequence = useRef(0);
  // Leaving the form drops the answers still on their way.
  useEffect(() => () => {
    sequence.current += 1;
  }, []);

  const values = sshValues(fields);
  const target = sshTarget(values);
  const problems = sshProblems(fields);
  const shownProblems = checked ? problems : {};
  const displayName = appearance.name.trim() || values.host;

  const change = (next: Partial<SshFields>) => {
    setSaveError(null);
    setFields((held) => ({ ...held, ...next }));
  };
  const check = (): boolean => {
    setChecked(true);
    if (problems.port || problems.startPath) setAdvanced(true);
    return Object.keys(problems).length === 0;
  };
  // A test counts only when it is the newest and the target is still the one it tested.
  const shownResult = result?.target === target ? result : null;

  const test = () => {
    setChecked(true);
    if (problems.host || problems.port) {
      if (problems.port) setAdvanced(true);
      return;
    }
    const serial = ++sequence.current;
    const tested = target;
    setResult({ state: "running", target: tested });
    testSshConnection(tested).then(
      () => {
        if (serial === sequence.current) setResult({ state: "connected", target: tested });
      },
      (failure: unknown) => {
        if (serial === sequence.current) setResult({ state: "failed", target: tested, failure: failureOf(failure) });
      },
    );
  };
  const save = (connect: boolean) => {
    if (!check()) return;
    const other = savedServers(servers).find((server) => server.target === target && server.target !== record?.target);
    if (other) {
      setSaveError(`A saved server already uses ${target}. Edit that server from its sidebar menu.`);
      return;
    }
    onSaved(
      {
        kind: "ssh",
        name: appearance.name.trim() || values.host,
        target,
        startPath: values.startPath,
        ...(appearance.color !== undefined && { color: appearance.color }),
        ...(appearance.icon !== undefined && { icon: appearance.icon }),
      },
      connect,
    );
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save(true);
  };
  const paste = (event: ClipboardEvent<HTMLInputElement>) => {
    const text = event.clipboardData.getData("text");
    if (!isPastedSshAddress(text)) return;
    event.preventDefault();
    const parsed = parseSshAddress(text);
    change({ host: parsed.host, user: parsed.user, port: parsed.port, ...(parsed.startPath !== "" && { startPath: parsed.startPath }) });
    if (parsed.port !== "" || parsed.startPath !== "") setAdvanced(true);
  };

  const configEntries = record ? [] : sshConfigEntries(servers, ssh.hosts, reopen);
  const running = shownResult?.state === "running";
  return (
    <form onSubmit={submit} noValidate>
      <Stack gap="sm">
        {!record && (
          <Stack gap={4}>
            <Title order={6}>From your SSH config</Title>
            {ssh.failure !== null && (
              <Alert color="yellow" title="Couldn’t read SSH config">
                <CopyableError text={ssh.failure} />
              </Alert>
            )}
            {ssh.failure === null && configEntries.length === 0 && ssh.reading && <Text size="sm" c="dimmed">Reading SSH config…</Text>}
            {configEntries.map((entry) => (
              <UnstyledButton key={entry.target} className="server-entry" onClick={() => onConnect(entry.path)} title={entry.target}>
                <ServerTile name={entry.name} color={entry.color} />
                <span className="server-entry__text">
                  <span className="server-entry__name">{entry.name}</span>
                  <span className="server-entry__detail">{entry.detail.replace(/^SSH · /, "")}</span>
                </span>
                <span className="server-entry__go">Connect</span>
              </UnstyledButton>
            ))}
          </Stack>
        )}
        <Title order={6}>Connection</Title>
        <TextInput
          label="Host or SSH alias"
          required
          placeholder="server.example.com"
          value={fields.host}
          error={shownProblems.host}
          onChange={(event) => change({ host: event.currentTarget.value })}
          onPaste={paste}
          data-autofocus
        />
        <TextInput label="Username" placeholder="From SSH config" value={fields.user} onChange={(event) => change({ user: event.currentTarget.value })} />
        <UnstyledButton className="server-form__advanced" aria-expanded={advanced} onClick={() => setAdvanced((open) => !open)}>
          {advanced ? "▾" : "▸"} Advanced
        </UnstyledButton>
        {advanced && (
          <Stack gap="sm">
            <TextInput label="Port" placeholder="22" inputMode="numeric" value={fields.port} error={shownProblems.port} onChange={(event) => change({ port: event.currentTarget.value })} />
            <TextInput
              label="Starting folder"
              placeholder="Home folder"
              value={fields.startPath}
              error={shownProblems.startPath}
              onChange={(event) => change({ startPath: event.currentTarget.value })}
            />
          </Stack>
        )}
        <AppearanceSection
          value={appearance}
          onChange={setAppearance}
          displayName={displayName || "?"}
          placeholder={values.host || "e.g. Production"}
          kind="ssh"
          preview
        />
        {shownResult?.state === "connected" && (
          <Alert color="green" role="status" className="server-form__result">
            Connected to {shownResult.target}.
          </Alert>
        )}
        {shownResult?.state === "failed" && <TestFailure failure={shownResult.failure} name={displayName || target} />}
        {saveError !== null && (
          <Alert color="red" role="alert" title="Couldn’t save server" className="server-form__result">
            {saveError}
          </Alert>
        )}
        <Group justify="flex-end" gap="xs" className="dialog-actions" mt="sm">
          <Button variant="default" loading={running} onClick={test}>
            Test Connection
          </Button>
          <Button variant="default" onClick={() => save(false)}>
            Save
          </Button>
          <Button type="submit">Save and connect</Button>
        </Group>
      </Stack>
    </form>
  );
}

function TestFailure({ failure, name }: { failure: Failure; name: string }) {
  const advice = failureAdvice(failure, name, false, "folder");
  return (
    <Alert color="yellow" role="alert" title={advice.title} className="server-form__result">
      <Text size="sm">{formAdvice(advice.message)}</Text>
      <details>
        <summary>Details</summary>
        <CopyableError text={failure.message} />
      </details>
    </Alert>
  );
}
