// The FTP / FTPS form: security, host, port, server folder and sign-in, tested and saved by the back end,
// whose saved connection keeps the password in the system's password store.

import { PasswordInput, SegmentedControl, Stack, Text, TextInput, Title } from "@mantine/core";
import { useState, type FormEvent } from "react";
import { ftpDetails, ftpSave, ftpTest } from "../bridge/commands";
import { parseFtpUrl } from "../servers/addresses";
import { checkFtp, ftpPortAfter, type FtpFields, type FtpSecurity } from "../servers/forms";
import { AppearanceSection, FormButtons, Note, RunnerNotice, savedRecord, useRunner, type Appearance, type FormProps } from "./parts";

interface FtpDetails {
  host: string;
  port: number;
  username: string;
  security: FtpSecurity;
  root: string;
}

const SECURITY = [
  { value: "explicit", label: "Explicit TLS (FTPS)" },
  { value: "implicit", label: "Implicit TLS (FTPS)" },
  { value: "plain", label: "Plain FTP" },
];

function urlHasPassword(text: string): boolean {
  try {
    return new URL(text.trim()).password !== "";
  } catch {
    return false;
  }
}

export function FtpForm({ record, search, onSaved }: FormProps) {
  const [fields, setFields] = useState<FtpFields>(() => {
    const start = parseFtpUrl(record ? "" : search);
    return { host: start.host, port: String(start.port), username: start.username, password: "", security: start.security, root: start.root };
  });
  const [appearance, setAppearance] = useState<Appearance>({ name: record?.name ?? "", color: record?.color, icon: record?.icon });
  const runner = useRunner<FtpDetails>(
    "ftp",
    record ? () => ftpDetails(record.target) as Promise<FtpDetails> : null,
    (answer) => setFields((held) => ({ ...held, host: answer.host, port: String(answer.port), username: answer.username, security: answer.security, root: answer.root })),
  );
  const saved = record !== null && !runner.recovering;
  const locked = saved || runner.loading;
  const displayName = appearance.name.trim() || fields.host.trim() || "FTP / FTPS";
  const change = (next: Partial<FtpFields>) => {
    runner.edited();
    setFields((held) => ({ ...held, ...next }));
  };
  const password = () => (record !== null && fields.password === "" ? null : fields.password);

  const test = () => {
    const checked = checkFtp(fields);
    if (!checked.ok) return runner.invalid(checked.message);
    runner.run("test", () => ftpTest(checked.value, password()).then(() => undefined));
  };
  const save = (connect: boolean) => {
    if (saved && fields.password === "" && record) {
      onSaved(savedRecord("ftp", record.target, appearance, displayName, record), connect);
      return;
    }
    const checked = checkFtp(fields);
    if (!checked.ok) return runner.invalid(checked.message);
    runner.run("save", async () => {
      const answer = (await ftpSave(checked.value, password())) as { target: string };
      onSaved(savedRecord("ftp", answer.target, appearance, displayName, record), connect);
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
        <div>
          <Text size="sm" fw={500}>Security</Text>
          <SegmentedControl
            fullWidth
            disabled={locked}
            data={SECURITY}
            value={fields.security}
            onChange={(value) => change({ security: value as FtpSecurity, port: ftpPortAfter(fields.port, fields.security, value as FtpSecurity) })}
          />
        </div>
        <TextInput label="Host" required placeholder="ftp.example.com" readOnly={locked} value={fields.host} onChange={(event) => change({ host: event.currentTarget.value })} data-autofocus />
        <TextInput label="Port" required inputMode="numeric" readOnly={locked} value={fields.port} onChange={(event) => change({ port: event.currentTarget.value })} />
        <TextInput
          label="Server folder"
          placeholder="Login directory"
          description="Optional absolute folder. This becomes the connection’s root."
          readOnly={locked}
          value={fields.root}
          onChange={(event) => change({ root: event.currentTarget.value })}
        />
        <TextInput
          label="Username"
          required
          description="Use anonymous for a public FTP server."
          readOnly={locked}
          value={fields.username}
          onChange={(event) => change({ username: event.currentTarget.value })}
        />
        <PasswordInput
          label="Password"
          autoComplete="off"
          placeholder={record ? "Leave blank to keep the saved password" : undefined}
          value={fields.password}
          onChange={(event) => change({ password: event.currentTarget.value })}
        />
        {fields.security === "plain" && (
          <Note color="yellow">Plain FTP sends your password and files without encryption. Choose TLS if your server supports it.</Note>
        )}
        {!record && urlHasPassword(search) && <Note color="yellow">Passwords in pasted URLs are ignored. Enter your password in the field above.</Note>}
        <Note>Transfers use passive mode. Some servers support downloads only. Plovik refuses uploads that could overwrite another file; Rename is unavailable.</Note>
        <AppearanceSection value={appearance} onChange={setAppearance} displayName={displayName} placeholder={displayName} kind="ftp" />
        <RunnerNotice runner={runner} name={displayName} tested />
        <FormButtons runner={runner} onTest={test} onSave={() => save(false)} />
      </Stack>
    </form>
  );
}
