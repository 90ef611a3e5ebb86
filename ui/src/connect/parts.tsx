// The pieces every connection form shares: the runner that holds one test or save at a time with its
// result, the notice that tells that result, the buttons, the Appearance section and the server tile.

import { Alert, Button, ColorSwatch, Group, Select, Stack, Text, TextInput, Title } from "@mantine/core";
import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { failureOf } from "../bridge/ipc";
import { CopyableError } from "../bridge/notice";
import type { Failure, FailureService } from "../bridge/types";
import { serverColor, tileLetter, type SavedServer, type ServerKind } from "../servers/known";
import { failureAdvice } from "../views/failureAdvice";

export type RunnerAction = "test" | "save";

export interface Runner {
  action: RunnerAction | null;
  state: "idle" | "pending" | "success" | "error";
  error: Failure | null;
  /** The details of a saved server are being read. */
  loading: boolean;
  /** Reading them failed: every field is editable as for a new server. */
  recovering: boolean;
  /** Runs a test or a save unless one is running; a throw becomes the form's error. */
  run(action: RunnerAction, task: () => Promise<void>): void;
  /** A local check failed: the error of kind "address" for the form's service. */
  invalid(message: string): void;
  /** A field changed: the last result and error go. */
  edited(): void;
}

/** The runner of one form. `details` reads a saved server's connection when given; its answer goes to
 * `onDetails`, and its failure switches the form to recovering. */
export function useRunner<Details>(service: FailureService, details: (() => Promise<Details>) | null, onDetails: (answer: Details) => void): Runner {
  const [action, setAction] = useState<RunnerAction | null>(null);
  const [state, setState] = useState<Runner["state"]>("idle");
  const [error, setError] = useState<Failure | null>(null);
  const [loading, setLoading] = useState(details !== null);
  const [recovering, setRecovering] = useState(false);
  const running = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const read = useRef({ details, onDetails });
  useEffect(() => {
    const { details: load, onDetails: fill } = read.current;
    if (!load) return;
    load().then(
      (answer) => {
        if (!alive.current) return;
        fill(answer);
        setLoading(false);
      },
      (failure: unknown) => {
        if (!alive.current) return;
        setError(failureOf(failure));
        setState("error");
        setRecovering(true);
        setLoading(false);
      },
    );
  }, []);
  const run = useCallback((next: RunnerAction, task: () => Promise<void>) => {
    if (running.current) return;
    running.current = true;
    setAction(next);
    setState("pending");
    setError(null);
    task().then(
      () => {
        running.current = false;
        if (!alive.current) return;
        setAction(null);
        setState("success");
      },
      (failure: unknown) => {
        running.current = false;
        if (!alive.current) return;
        setAction(null);
        setError(failureOf(failure));
        setState("error");
      },
    );
  }, []);
  const invalid = useCallback((message: string) => {
    setError({ kind: "address", service, message });
    setState("error");
  }, [service]);
  const edited = useCallback(() => {
    if (running.current) return;
    setError(null);
    setState("idle");
  }, []);
  return { action, state, error, loading, recovering, run, invalid, edited };
}

/**
 * A failure's advice as it reads inside the server's own form, which is the Edit Server the advice sends
 * the user to: "Choose Edit Server to update the password." reads "Update the password.".
 */
export function formAdvice(message: string): string {
  return message
    .replace(/Choose Edit Server to (\p{Ll})/u, (_whole, letter: string) => letter.toUpperCase())
    .replace("Choose Edit Server, then ", "Choose ");
}

/** The result of the last test or save: "Connected." in green, or the failure's advice in red. */
export function RunnerNotice({ runner, name, tested }: { runner: Runner; name: string; tested: boolean }) {
  if (runner.loading) return <Text size="sm" c="dimmed">Loading connection…</Text>;
  if (runner.state === "success" && tested) {
    return (
      <Alert color="green" role="status" className="server-form__result">
        Connected.
      </Alert>
    );
  }
  if (runner.state !== "error" || !runner.error) return null;
  const advice = failureAdvice(runner.error, name, false, "folder");
  return (
    <Alert color="red" role="alert" title={advice.title} className="server-form__result">
      <Stack gap={4}>
        <Text size="sm">{formAdvice(advice.message)}</Text>
        <CopyableError text={runner.error.message} />
      </Stack>
    </Alert>
  );
}

/** "Test Connection", "Save" and "Save and connect" (the form's submit button). */
export function FormButtons({ runner, onTest, onSave, submitLabel = "Save and connect" }: { runner: Runner; onTest(): void; onSave(): void; submitLabel?: string }) {
  const testing = runner.action === "test";
  const saving = runner.action === "save";
  return (
    // The form lies inside a <form> in the dialog's body, so the row names itself as the dialog's action
    // row, which stays at the dialog's lower edge while a long form scrolls.
    <Group justify="flex-end" gap="xs" mt="sm" className="dialog-actions">
      <Button variant="default" loading={testing} disabled={runner.loading || saving} onClick={onTest}>
        Test Connection
      </Button>
      <Button variant="default" loading={saving} disabled={runner.loading || testing} onClick={onSave}>
        Save
      </Button>
      <Button type="submit" loading={saving} disabled={runner.loading || testing}>
        {submitLabel}
      </Button>
    </Group>
  );
}

export const COLORS = ["blue", "cyan", "teal", "green", "lime", "yellow", "orange", "red", "pink", "grape", "violet", "indigo", "gray"] as const;
const ICONS = ["server", "database", "cloud", "terminal", "home", "world"] as const;

export function ServerTile({ name, color, size = 28 }: { name: string; color: string; size?: number }) {
  const text = color === "yellow" || color === "lime" ? "dark" : "light";
  return (
    <span className={`connect-tile connect-tile--${text}`} style={{ background: `var(--mantine-color-${color}-6)`, width: size, height: size }} aria-hidden="true">
      {tileLetter(name)}
    </span>
  );
}

export interface Appearance {
  name: string;
  color: string | undefined;
  icon: string | undefined;
}

/** "Appearance": the name, the colour (the name's own colour until one is chosen) and, for SSH, the icon. */
export function AppearanceSection(props: {
  value: Appearance;
  onChange(next: Appearance): void;
  displayName: string;
  placeholder: string;
  kind: ServerKind;
  description?: string;
  preview?: boolean;
}) {
  const { value, onChange, displayName } = props;
  const shown = value.color ?? serverColor(displayName);
  return (
    <Stack gap="xs">
      <Title order={6}>Appearance</Title>
      <TextInput
        label="Name"
        placeholder={props.placeholder}
        description={props.description}
        value={value.name}
        onChange={(event) => onChange({ ...value, name: event.currentTarget.value })}
        leftSection={props.preview ? <ServerTile name={displayName} color={shown} size={20} /> : undefined}
      />
      <div role="radiogroup" aria-label="Color">
        <Text size="sm" fw={500}>Color</Text>
        <Group gap={6} mt={4}>
          {COLORS.map((color) => (
            <ColorSwatch
              key={color}
              component="button"
              type="button"
              role="radio"
              aria-checked={shown === color}
              aria-label={color}
              color={`var(--mantine-color-${color}-6)`}
              size={20}
              onClick={() => onChange({ ...value, color })}
              style={{ outline: shown === color ? "2px solid var(--mantine-color-text)" : undefined, cursor: "pointer" }}
            />
          ))}
        </Group>
      </div>
      {props.kind === "ssh" && (
        <Select
          label="Icon"
          data={[{ value: "", label: "Use the name’s first letter" }, ...ICONS.map((icon) => ({ value: icon, label: icon }))]}
          value={value.icon ?? ""}
          onChange={(icon) => onChange({ ...value, icon: icon || undefined })}
          allowDeselect={false}
          comboboxProps={{ withinPortal: false }}
        />
      )}
    </Stack>
  );
}

/** A record saved from a form: what the form gives, with the saved record's start path kept ("" for the
 * kind's own start; the preference requires one) and, as the form's appearance starts from the saved icon,
 * an icon the form does not show. */
export function savedRecord(kind: ServerKind, target: string, appearance: Appearance, displayName: string, before: SavedServer | null): SavedServer {
  return {
    kind,
    target,
    name: appearance.name.trim() || displayName,
    startPath: before?.startPath ?? "",
    ...(appearance.color !== undefined && { color: appearance.color }),
    ...(appearance.icon !== undefined && { icon: appearance.icon }),
  };
}

/** A notice line in a form. */
export function Note({ color = "gray", children }: { color?: string; children: ReactNode }) {
  return (
    <Alert color={color} variant="light" p="xs" role="note">
      <Text size="sm">{children}</Text>
    </Alert>
  );
}

/** What every form page gets from the dialog. */
export interface FormProps {
  /** The record being edited; null for a new server. */
  record: SavedServer | null;
  /** The start page's search text. */
  search: string;
  /** Saves the record in place of the edited one; then connects, or closes the dialog. */
  onSaved(record: SavedServer, connect: boolean): void;
  /** Connects to a location at once. */
  onConnect(location: string): void;
}
