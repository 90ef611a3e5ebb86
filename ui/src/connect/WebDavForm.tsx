// The WebDAV form: a WebDAV folder, or a Nextcloud or ownCloud server whose WebDAV folder is built from its
// address and the username, tested and saved by the back end with the password in the password store.

import { PasswordInput, Select, Stack, Text, TextInput, Title } from "@mantine/core";
import { useState, type FormEvent } from "react";
import { webdavDetails, webdavSave, webdavTest } from "../bridge/commands";
import { addressKind } from "../servers/addresses";
import { plainHttp, webdavAddress, webdavHost, type WebDavProvider } from "../servers/forms";
import { AppearanceSection, FormButtons, Note, RunnerNotice, savedRecord, useRunner, type Appearance, type FormProps } from "./parts";

const PROVIDERS = [
  { value: "webdav", label: "WebDAV / NAS" },
  { value: "nextcloud", label: "Nextcloud" },
  { value: "owncloud", label: "ownCloud Classic" },
];

export function WebDavForm({ record, search, onSaved }: FormProps) {
  const [provider, setProvider] = useState<WebDavProvider>("webdav");
  const [address, setAddress] = useState(() => (!record && addressKind(search.trim()) === "webdav" ? search.trim() : ""));
  const [username, setUsername] = useState("");
  const [password, setPassword] = useState("");
  const [appearance, setAppearance] = useState<Appearance>({ name: record?.name ?? "", color: record?.color, icon: record?.icon });
  const runner = useRunner<{ endpoint: string; username: string }>(
    "webdav",
    record ? () => webdavDetails(record.target) as Promise<{ endpoint: string; username: string }> : null,
    (answer) => {
      setAddress(answer.endpoint);
      setUsername(answer.username);
    },
  );
  const saved = record !== null && !runner.recovering;
  const locked = saved || runner.loading;
  const hosted = provider !== "webdav" && !saved;
  const built = webdavAddress(saved ? "webdav" : provider, address, username);
  const displayName = appearance.name.trim() || webdavHost(address) || "WebDAV";
  const edit = (set: (text: string) => void) => (text: string) => {
    runner.edited();
    set(text);
  };
  const secret = () => (record !== null && password === "" ? null : password);

  const test = () => {
    if (!built.ok) return runner.invalid(built.message);
    runner.run("test", () => webdavTest(built.value, username, secret()).then(() => undefined));
  };
  const save = (connect: boolean) => {
    if (saved && password === "" && record) {
      onSaved(savedRecord("webdav", record.target, appearance, displayName, record), connect);
      return;
    }
    if (!built.ok) return runner.invalid(built.message);
    runner.run("save", async () => {
      const answer = (await webdavSave(built.value, username, secret())) as { target: string };
      onSaved(savedRecord("webdav", answer.target, appearance, displayName, record), connect);
    });
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save(true);
  };

  return (
    <form onSubmit={submit} noValidate>
      <Stack gap="sm">
        <Title order={6}>Connection</Title>
        {!saved && (
          <Select
            label="Provider"
            data={PROVIDERS}
            value={provider}
            allowDeselect={false}
            disabled={runner.loading}
            comboboxProps={{ withinPortal: false }}
            onChange={(value) => {
              runner.edited();
              setProvider((value ?? "webdav") as WebDavProvider);
            }}
          />
        )}
        <TextInput
          label={hosted ? "Server address" : "WebDAV address"}
          description={hosted ? "Include the installation folder if your server uses one." : undefined}
          placeholder="https://cloud.example.com"
          required
          readOnly={locked}
          value={address}
          onChange={(event) => edit(setAddress)(event.currentTarget.value)}
          data-autofocus
        />
        {hosted && built.ok && <Text size="sm" c="dimmed">WebDAV address: {built.value}</Text>}
        {plainHttp(address) && <Note color="yellow">Unencrypted HTTP: use HTTPS if your server supports it.</Note>}
        <TextInput label="Username" readOnly={locked} value={username} onChange={(event) => edit(setUsername)(event.currentTarget.value)} />
        <PasswordInput
          label="Password or app password"
          autoComplete="off"
          description={provider !== "webdav" ? "Use an app password from your server’s security settings." : undefined}
          placeholder={record ? "Leave blank to keep the saved password" : undefined}
          value={password}
          onChange={(event) => edit(setPassword)(event.currentTarget.value)}
        />
        <AppearanceSection value={appearance} onChange={setAppearance} displayName={displayName} placeholder={displayName} kind="webdav" />
        <RunnerNotice runner={runner} name={displayName} tested />
        <FormButtons runner={runner} onTest={test} onSave={() => save(false)} />
      </Stack>
    </form>
  );
}
