// The Google Drive form: signing in through the browser adds the account as a server, or signs a saved
// server's account in again. The back end keeps the sign-in; the form holds no secret.

import { Alert, Button, Group, Stack, Text } from "@mantine/core";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { googleDriveAvailable, googleDriveCancelSignIn, googleDriveSignIn, googleDriveSignOut } from "../bridge/commands";
import { failureOf } from "../bridge/ipc";
import { driveTarget, savedServers, type ServersPref } from "../servers/known";
import { AppearanceSection, type Appearance, type FormProps } from "./parts";

type Availability = { state: "asking" } | { state: "available" } | { state: "unavailable"; clientFile: string | null };
type Outcome = { tone: "green"; text: string } | { tone: "red"; text: string } | null;

const accountOf = (target: string) => target.slice("gdrive:".length);

export function DriveForm({ record, onSaved, servers }: FormProps & { servers: ServersPref }) {
  const [available, setAvailable] = useState<Availability>({ state: "asking" });
  const [appearance, setAppearance] = useState<Appearance>({ name: record?.name ?? "", color: record?.color, icon: record?.icon });
  const [signingIn, setSigningIn] = useState(false);
  const [outcome, setOutcome] = useState<Outcome>(null);
  const attempt = useRef(0);
  const account = record ? accountOf(record.target) : null;

  useEffect(() => {
    let alive = true;
    googleDriveAvailable().then(
      (answer) => alive && setAvailable(answer.available ? { state: "available" } : { state: "unavailable", clientFile: answer.client_file }),
      () => alive && setAvailable({ state: "unavailable", clientFile: null }),
    );
    return () => {
      alive = false;
    };
  }, []);
  // Leaving the form while a sign-in waits cancels it.
  const waiting = useRef(false);
  useEffect(() => () => {
    attempt.current += 1;
    if (waiting.current) void googleDriveCancelSignIn().catch(() => undefined);
  }, []);

  const displayName = appearance.name.trim() || (record?.name ?? "Google Drive");

  const newRecord = (signedIn: string) => {
    const saved = savedServers(servers);
    const same = saved.find((server) => server.target === driveTarget(signedIn));
    const otherDrive = saved.some((server) => server.kind === "gdrive" && server.target !== driveTarget(signedIn));
    const name = appearance.name.trim() || same?.name || (otherDrive ? `Google Drive (${signedIn})` : "Google Drive");
    const color = appearance.color ?? same?.color;
    return {
      kind: "gdrive" as const,
      target: driveTarget(signedIn),
      name,
      startPath: same?.startPath ?? "",
      ...(color !== undefined && { color }),
      ...(same?.icon !== undefined && { icon: same.icon }),
    };
  };

  const signIn = () => {
    if (available.state !== "available" || signingIn) return;
    const serial = ++attempt.current;
    setSigningIn(true);
    setOutcome(null);
    waiting.current = true;
    googleDriveSignIn().then(
      (answer) => {
        if (serial !== attempt.current) return;
        waiting.current = false;
        setSigningIn(false);
        const signedIn = answer.account;
        if (account === null) {
          onSaved(newRecord(signedIn), true);
        } else if (signedIn === account) {
          setOutcome({ tone: "green", text: `Signed in again as ${signedIn}.` });
        } else {
          void googleDriveSignOut(signedIn).catch(() => undefined);
          setOutcome({
            tone: "red",
            text: `You signed in as ${signedIn}, but this server is ${account}. Sign in with ${account}, or add ${signedIn} as its own server.`,
          });
        }
      },
      (failure: unknown) => {
        if (serial !== attempt.current) return;
        waiting.current = false;
        setSigningIn(false);
        setOutcome({ tone: "red", text: failureOf(failure).message.replace(/^Error: /, "") });
      },
    );
  };
  const cancel = () => {
    attempt.current += 1;
    waiting.current = false;
    setSigningIn(false);
    void googleDriveCancelSignIn().catch(() => undefined);
  };
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (record) onSaved({ ...record, name: appearance.name.trim() || record.name, ...(appearance.color !== undefined && { color: appearance.color }) }, false);
    else signIn();
  };

  const usable = available.state === "available";
  return (
    <form onSubmit={submit} noValidate>
      <Stack gap="sm">
        {available.state === "unavailable" && (
          <Alert color="yellow" title="Google Drive is unavailable" role="alert">
            {available.clientFile !== null ? (
              <Text size="sm">
                This development build has no Google OAuth client. Create a Desktop app OAuth client for the Google Drive API, download it as
                JSON to {available.clientFile} (or set PLOVIK_GOOGLE_CLIENT_ID and PLOVIK_GOOGLE_CLIENT_SECRET), then open this form again.
              </Text>
            ) : (
              <Text size="sm">This build of Plovik was made without Google Drive access. Use an official release.</Text>
            )}
          </Alert>
        )}
        {signingIn && (
          <Alert color="blue" title="Finish signing in in your browser" role="status">
            <Button size="xs" variant="default" onClick={cancel}>
              Cancel Sign-In
            </Button>
          </Alert>
        )}
        {outcome?.tone === "green" && <Alert color="green" role="status">{outcome.text}</Alert>}
        {outcome?.tone === "red" && (
          <Alert color="red" role="alert" title="Couldn’t sign in to Google">
            {outcome.text}
          </Alert>
        )}
        <AppearanceSection
          value={appearance}
          onChange={setAppearance}
          displayName={displayName}
          placeholder={displayName}
          kind="gdrive"
          description={account !== null ? `Signed in as ${account}` : undefined}
          preview
        />
        <Group justify="flex-end" gap="xs" className="dialog-actions" mt="sm">
          {record ? (
            <>
              <Button variant="default" loading={signingIn} disabled={!usable} onClick={signIn}>
                Sign In Again
              </Button>
              <Button type="submit">Save</Button>
            </>
          ) : (
            <Button type="submit" loading={signingIn} disabled={!usable}>
              Sign In and Connect
            </Button>
          )}
        </Group>
      </Stack>
    </form>
  );
}
