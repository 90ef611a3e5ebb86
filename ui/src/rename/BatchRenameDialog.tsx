// Renames many entries of one tab at once: ordered rules build the names, typed names and skips adjust
// single rows, the back end checks the list as the user works and applies the last list it passed.

import { Button, Group, Menu, Modal, NativeSelect, SegmentedControl, Text, Tooltip, ActionIcon } from "@mantine/core";
import { IconPlus, IconSortAscending, IconSortDescending } from "@tabler/icons-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { renameBatch } from "../bridge/commands";
import { errorText } from "../bridge/ipc";
import { platform } from "../bridge/platform";
import type { OperationOutcome, PaneId } from "../bridge/types";
import { Inspector } from "./Inspector";
import { PreviewList } from "./PreviewList";
import { RuleCard } from "./RuleCard";
import { computeRows, countRows, statusLine, type RenameFile } from "./rows";
import { defaultRule, numberingOrder, RULE_KINDS, type NumberingOrder, type ReplaceRule, type Rule } from "./rules";
import { useRenameCheck } from "./useRenameCheck";
import { remembered } from "../dialogs/remembered";
import "./brn.css";

/** The rules of the last rename dialog, for the life of the page. */
const lastRules = remembered<Rule[]>([]);

export interface BatchRenameProps {
  opened: boolean;
  paneId: PaneId;
  tabId: string;
  files: RenameFile[];
  onClose: () => void;
  onOutcome: (outcome: OperationOutcome, changed: number) => void;
}

type Filter = "all" | "changed" | "problems";

export function BatchRenameDialog({ opened, paneId, tabId, files, onClose, onOutcome }: BatchRenameProps) {
  const [rules, setRules] = useState<Rule[]>(() => (lastRules.get().length > 0 ? lastRules.get() : [defaultRule("replace")]));
  const [focusRule, setFocusRule] = useState<string | null>(() => rules[0]?.id ?? null);
  const [order, setOrder] = useState<NumberingOrder>("listed");
  const [descending, setDescending] = useState(false);
  const [filter, setFilter] = useState<Filter>("all");
  const [typed, setTyped] = useState<Map<string, string>>(new Map());
  const [skipped, setSkipped] = useState<Set<string>>(new Set());
  const [applying, setApplying] = useState(false);
  const [applyError, setApplyError] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);
  const [active, setActive] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [inspectorEditing, setInspectorEditing] = useState(false);
  const cards = useRef(new Map<string, HTMLElement>());

  // A new set of entries starts the per-entry state afresh; the rules stay.
  const filesKey = files.map((file) => file.path).join("\n");
  const [shownKey, setShownKey] = useState(filesKey);
  if (shownKey !== filesKey) {
    setShownKey(filesKey);
    setTyped(new Map());
    setSkipped(new Set());
    setFilter("all");
    setApplyError(null);
    setFocusRule(rules[0]?.id ?? null);
  }

  useEffect(() => {
    if (!focusRule) return;
    const timer = setTimeout(() => {
      const card = cards.current.get(focusRule);
      if (!card) return;
      const fields = Array.from(card.querySelectorAll<HTMLInputElement>("input[type=text], input:not([type])"));
      (fields.find((field) => field.value === "") ?? fields[0])?.focus();
      card.scrollIntoView?.({ block: "nearest" });
    }, 30);
    return () => clearTimeout(timer);
  }, [focusRule]);

  const ordered = useMemo(() => numberingOrder(files, order, descending), [files, order, descending]);
  const included = ordered.filter((file) => !skipped.has(file.path));
  const draft = computeRows(ordered, rules, typed, skipped, null);
  const check = useRenameCheck(
    opened && included.length > 0
      ? { paneId, tabId, retry, pairs: draft.filter((row) => !row.skip).map((row) => [row.entry.reference ?? row.entry.name, row.name]) }
      : null,
  );
  const passed = check.result && "id" in check.result ? check.result : null;
  const previewFailure = check.result && "failure" in check.result ? check.result.failure : null;
  const rows = passed ? computeRows(ordered, rules, typed, skipped, passed.errors) : draft;
  const counts = countRows(rows);
  const shownFilter: Filter = filter === "problems" && counts.problems === 0 ? "all" : filter;
  const shown = rows.filter((row) => (shownFilter === "changed" ? row.changed : shownFilter === "problems" ? !!row.problem : true));
  const status = statusLine({ applyError, rows, previewFailure, checking: check.checking, slow: check.slow });
  const canApply = !applying && !check.checking && counts.problems === 0 && counts.changed > 0 && passed !== null;

  const close = () => {
    if (!applying) lastRules.set(rules);
    onClose();
  };
  const apply = () => {
    if (!canApply || !passed) return;
    setApplying(true);
    setApplyError(null);
    renameBatch(passed.id).then(
      (outcome) => {
        lastRules.set(rules);
        setApplying(false);
        onOutcome(outcome, counts.changed);
        onClose();
      },
      (error) => {
        setApplying(false);
        setApplyError(errorText(error));
        setRetry((count) => count + 1);
      },
    );
  };
  const reset = () => {
    const rule = defaultRule("replace");
    setRules([rule]);
    setTyped(new Map());
    setSkipped(new Set());
    setOrder("listed");
    setDescending(false);
    setFocusRule(rule.id);
  };
  const addRule = (rule: Rule) => {
    setRules((current) => [...current, rule]);
    setFocusRule(rule.id);
  };
  const replaceEverywhere = (text: string) => {
    const target = rules.find((rule): rule is ReplaceRule => rule.kind === "replace" && rule.enabled && rule.find === "");
    if (target) {
      setRules((current) => current.map((rule) => (rule.id === target.id ? { ...target, find: text } : rule)));
      setFocusRule(null);
      setTimeout(() => setFocusRule(target.id), 0);
    } else addRule({ ...(defaultRule("replace") as ReplaceRule), find: text });
  };
  const setTypedName = (path: string, name: string | null) =>
    setTyped((current) => {
      const next = new Map(current);
      if (name === null) next.delete(path);
      else next.set(path, name);
      return next;
    });
  const setSkip = (path: string, skip: boolean) =>
    setSkipped((current) => {
      const next = new Set(current);
      if (skip) next.add(path);
      else next.delete(path);
      return next;
    });

  const numbering = order !== "listed" || rules.some((rule) => rule.kind === "number" && rule.enabled);
  const title = files.length === 1 ? `Rename “${files[0].name}”` : `Rename ${files.length} items`;
  const applyLabel = counts.changed === 0 ? "Rename" : `Rename ${counts.changed} ${counts.changed === 1 ? "item" : "items"}`;
  const activeRow = rows.find((row) => row.entry.path === active) ?? shown[0];

  return (
    <Modal opened={opened} onClose={close} title={title} size={1080} closeOnClickOutside={false}>
      <div
        className="brn"
        // A focus that falls out of a row lands here, where the apply key is heard.
        tabIndex={-1}
        data-dialog-focus
        onKeyDown={(event) => {
          const command = platform === "macos" ? event.metaKey : event.ctrlKey;
          if (event.key === "Enter" && command && !(event.target as HTMLElement).closest("textarea")) {
            event.preventDefault();
            apply();
          }
        }}
      >
        <section className="brn__rules" aria-label="Rename rules">
          {rules.length === 0 && <Text size="sm" c="dimmed">Add a rule to start renaming.</Text>}
          {rules.map((rule, index) => (
            <RuleCard
              key={rule.id}
              rule={rule}
              position={index + 1}
              count={rules.length}
              cardRef={(element) => {
                if (element) cards.current.set(rule.id, element);
                else cards.current.delete(rule.id);
              }}
              onChange={(changed) => setRules((current) => current.map((each) => (each.id === rule.id ? changed : each)))}
              onMove={(by) =>
                setRules((current) => {
                  const next = [...current];
                  const [moved] = next.splice(index, 1);
                  next.splice(index + by, 0, moved);
                  return next;
                })
              }
              onRemove={() => setRules((current) => current.filter((each) => each.id !== rule.id))}
            />
          ))}
          <Menu width={300} position="bottom-start">
            <Menu.Target>
              <Button variant="light" size="xs" leftSection={<IconPlus size={14} />}>Add rule</Button>
            </Menu.Target>
            <Menu.Dropdown>
              {RULE_KINDS.map((kind) => (
                <Menu.Item key={kind.kind} onClick={() => addRule(defaultRule(kind.kind))}>
                  <Text size="sm">{kind.label}</Text>
                  <Text size="xs" c="dimmed">{kind.hint}</Text>
                </Menu.Item>
              ))}
            </Menu.Dropdown>
          </Menu>
        </section>
        <section className="brn__preview" aria-label="Preview">
          <Group gap="xs" mb={6}>
            <SegmentedControl
              size="xs"
              value={shownFilter}
              onChange={(value) => setFilter(value as Filter)}
              data={[
                { value: "all", label: `All ${rows.length}` },
                { value: "changed", label: `Renamed ${counts.changed}` },
                { value: "problems", label: `Problems ${counts.problems}`, disabled: counts.problems === 0 },
              ]}
            />
            {numbering && (
              <>
                <NativeSelect
                  size="xs"
                  aria-label="Numbering order"
                  value={order}
                  onChange={(event) => setOrder(event.currentTarget.value as NumberingOrder)}
                  data={[
                    { value: "listed", label: "As listed" },
                    { value: "name", label: "By name" },
                    { value: "modified", label: "By date modified" },
                    { value: "size", label: "By size" },
                  ]}
                />
                <Tooltip label={descending ? "Descending" : "Ascending"}>
                  <ActionIcon aria-label="Reverse order" onClick={() => setDescending((value) => !value)}>
                    {descending ? <IconSortDescending size={16} /> : <IconSortAscending size={16} />}
                  </ActionIcon>
                </Tooltip>
              </>
            )}
          </Group>
          <PreviewList
            rows={shown}
            emptyText={shownFilter === "changed" ? "No names change with these rules yet." : "Nothing to show."}
            active={activeRow?.entry.path ?? null}
            setActive={setActive}
            editing={editing}
            setEditing={setEditing}
            onTyped={setTypedName}
            onSkip={setSkip}
          />
          <Inspector
            row={activeRow}
            editing={inspectorEditing && !!activeRow && !activeRow.skip}
            setEditing={setInspectorEditing}
            onTyped={setTypedName}
            onReplaceEverywhere={replaceEverywhere}
            unchanged={counts.unchanged}
            skipped={counts.skipped}
          />
        </section>
        <Group className="brn__footer" gap="sm" wrap="nowrap">
          {!applying && <Button variant="subtle" onClick={reset}>Reset</Button>}
          <Text
            role="status"
            aria-live="polite"
            size="sm"
            className="brn__status"
            c={status?.error ? "red" : "dimmed"}
          >
            {status?.text ?? ""}
          </Text>
          {!applying && <Button variant="default" onClick={close}>Cancel</Button>}
          <Tooltip label={`${platform === "macos" ? "⌘" : "Ctrl"} + ↵`}>
            <Button loading={applying} disabled={!canApply} onClick={apply}>
              {applyLabel}
            </Button>
          </Tooltip>
        </Group>
      </div>
    </Modal>
  );
}
