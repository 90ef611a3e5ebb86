// The shortcut editor: every action of a style by group, with a search, and one edit at a time that
// records chords, lists conflicts and saves through the preferences provider.

import { ActionIcon, Alert, Button, CloseButton, Group, Kbd, SegmentedControl, Stack, Text, TextInput, Tooltip } from "@mantine/core";
import { IconX } from "@tabler/icons-react";
import { useEffect, useMemo, useState } from "react";
import { errorText } from "../bridge/ipc";
import { platform } from "../bridge/platform";
import { capture, displayChord, keyPressOf, type KeyMode } from "../keys/chords";
import { usePrefs } from "../prefs/PrefsProvider";
import { conflictLines, editorLabel, keymapsPath, saveMessage, savePatch, shortcutGroups, styleBindings, withAlternative } from "./shortcuts";

interface Edit {
  action: string;
  alternatives: string[];
}

/** Brings a just-opened editor wholly into the scrolled page, so its buttons show without scrolling. */
function showWhole(node: HTMLDivElement | null) {
  node?.scrollIntoView?.({ block: "nearest" });
}

function Chords({ chords }: { chords: readonly string[] }) {
  if (chords.length === 0) return <Text size="xs" c="dimmed">Not set</Text>;
  return (
    <Group gap={4}>
      {chords.map((chord) => (
        <Kbd key={chord} size="xs">{displayChord(chord, platform)}</Kbd>
      ))}
    </Group>
  );
}

export function ShortcutEditor() {
  const { prefs, keymaps, updateKeymaps, configDirectory } = usePrefs();
  const [style, setStyle] = useState<KeyMode>(prefs.keyMode);
  const [find, setFind] = useState("");
  const [edit, setEdit] = useState<Edit | null>(null);
  const [recording, setRecording] = useState(false);
  const [saving, setSaving] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const locked = recording || saving;

  const groups = useMemo(() => shortcutGroups(keymaps, style, find, platform), [keymaps, style, find]);
  const bindings = styleBindings(keymaps, style);
  const lines = edit ? conflictLines(keymaps, style, edit.action, edit.alternatives, platform) : [];

  // Recording takes every key press before any other handler of the page, the dialog's included.
  useEffect(() => {
    if (!recording) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (event.repeat || event.isComposing) return;
      const chord = capture(keyPressOf(event));
      if (chord === null) return;
      setEdit((current) => current && { ...current, alternatives: withAlternative(current.alternatives, chord) });
      setRecording(false);
    };
    const onBlur = () => setRecording(false);
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("blur", onBlur);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("blur", onBlur);
    };
  }, [recording]);

  const cancelEdit = () => {
    setEdit(null);
    setRecording(false);
    setError(null);
  };

  const save = (chords: string[] | null) => {
    if (!edit || saving) return;
    const label = editorLabel(edit.action, platform);
    setSaving(true);
    setError(null);
    updateKeymaps(savePatch(style, edit.action, chords)).then(
      () => {
        setSaving(false);
        setEdit(null);
        setStatus(saveMessage(label, chords));
      },
      (failure) => {
        setSaving(false);
        setError(`Could not save shortcuts: ${errorText(failure)}`);
      },
    );
  };

  const activeStyle = prefs.keyMode === "vim" ? " Active style: Vim." : " Active style: Standard.";
  return (
    <Stack gap="sm" className="shortcut-editor">
      <div>
        <Text fw={600}>Customize your keyboard shortcuts.</Text>
        <Text size="sm" c="dimmed">
          Edit a command, then press the keys you want to use. Saved changes apply immediately across workspaces.
        </Text>
      </div>
      <SegmentedControl
        aria-label="Shortcut style to edit"
        size="xs"
        value={style}
        disabled={locked}
        data={[{ value: "standard", label: "Standard" }, { value: "vim", label: "Vim" }]}
        onChange={(value) => {
          cancelEdit();
          setStatus(null);
          setStyle(value as KeyMode);
        }}
      />
      <Text size="xs" c="dimmed">
        {(style === "vim"
          ? "Vim inherits Standard bindings except where Vim has its own override. Editing here changes Vim only."
          : "Standard bindings also apply in Vim unless Vim overrides that command.") + activeStyle}
      </Text>
      <TextInput
        size="xs"
        placeholder="Find a shortcut"
        aria-label="Find a shortcut"
        value={find}
        disabled={locked}
        onChange={(event) => {
          cancelEdit();
          setFind(event.currentTarget.value);
        }}
        onKeyDown={(event) => {
          if (event.key === "Escape" && find !== "") {
            event.stopPropagation();
            cancelEdit();
            setFind("");
          }
        }}
        rightSection={find !== "" && <CloseButton size="xs" aria-label="Clear shortcut search" onClick={() => setFind("")} />}
      />
      {status && (
        <Text size="sm" role="status">
          {status}
        </Text>
      )}
      {groups.length === 0 && <Text size="sm">{`No shortcuts match “${find}”.`}</Text>}
      {groups.map(({ group, actions }) => (
        <section key={group} className="shortcut-group" aria-label={group}>
          <Text size="xs" fw={600} tt="uppercase" c="dimmed">{group}</Text>
          {actions.map((action) => {
            const label = editorLabel(action, platform);
            const editing = edit?.action === action;
            return (
              <div key={action} className={`shortcut-row${editing ? " shortcut-row--editing" : ""}`} data-action={action}>
                <Group justify="space-between" wrap="nowrap">
                  <div>
                    <Text size="sm">{label}</Text>
                    {style === "vim" && (
                      <Text size="xs" c="dimmed">{keymaps.vim.has(action) ? "Vim override" : "Inherited from Standard"}</Text>
                    )}
                  </div>
                  <Group gap="xs" wrap="nowrap">
                    <Chords chords={bindings.get(action) ?? []} />
                    <Button
                      size="compact-xs"
                      variant="subtle"
                      aria-label={`Edit ${label}`}
                      disabled={locked}
                      onClick={() => {
                        setStatus(null);
                        setError(null);
                        if (editing) setEdit(null);
                        else setEdit({ action, alternatives: [...(bindings.get(action) ?? [])] });
                      }}
                    >
                      Edit
                    </Button>
                  </Group>
                </Group>
                {editing && edit && (
                  <Stack gap="xs" className="shortcut-edit" mt="xs" ref={showWhole}>
                    {edit.alternatives.length === 0 ? (
                      <Text size="xs" c="dimmed">No shortcut assigned.</Text>
                    ) : (
                      <Group gap={6}>
                        {edit.alternatives.map((chord) => (
                          <Group key={chord} gap={2} className="shortcut-edit__alternative" wrap="nowrap">
                            <Kbd size="xs">{displayChord(chord, platform)}</Kbd>
                            <Tooltip label="Remove this alternative">
                              <ActionIcon
                                size="xs"
                                aria-label={`Remove ${displayChord(chord, platform)}`}
                                disabled={locked}
                                onClick={() => setEdit({ ...edit, alternatives: edit.alternatives.filter((each) => each !== chord) })}
                              >
                                <IconX size={10} />
                              </ActionIcon>
                            </Tooltip>
                          </Group>
                        ))}
                      </Group>
                    )}
                    <Group gap="xs">
                      <Button size="compact-xs" variant="default" disabled={saving} onClick={() => setRecording(true)}>
                        {recording ? "Press a shortcut…" : "Record shortcut"}
                      </Button>
                      {recording && (
                        <Button size="compact-xs" variant="subtle" onClick={() => setRecording(false)}>
                          Cancel recording
                        </Button>
                      )}
                    </Group>
                    <Text size="xs" c="dimmed">
                      {recording
                        ? "Press your key combination now. Escape and Tab can also be recorded."
                        : "Record to add an alternative. Remove an existing key to replace it."}
                    </Text>
                    {lines.map((line) => (
                      <Text key={line} size="xs" c="red" role="alert">
                        {line}
                      </Text>
                    ))}
                    {error && (
                      <Alert color="red" p="xs">
                        {error}
                      </Alert>
                    )}
                    <Group gap="xs">
                      <Button size="compact-xs" variant="subtle" disabled={locked} onClick={() => save(null)}>
                        Restore default
                      </Button>
                      <Button size="compact-xs" variant="subtle" disabled={locked} onClick={() => save([])}>
                        Disable shortcut
                      </Button>
                      <Button size="compact-xs" variant="default" disabled={saving} onClick={cancelEdit}>
                        Cancel
                      </Button>
                      <Button size="compact-xs" disabled={locked || lines.length > 0} onClick={() => save(edit.alternatives)}>
                        Save shortcut
                      </Button>
                    </Group>
                  </Stack>
                )}
              </div>
            );
          })}
        </section>
      ))}
      {configDirectory !== null && (
        <Text size="xs" c="dimmed">
          {`You can also edit ${keymapsPath(configDirectory)} and restart Plovik. Use an empty array to disable a command; remove its entry to restore the default.`}
        </Text>
      )}
    </Stack>
  );
}
