// The tags dialog: edits the tags of one or several items as the tags on every item (applied) and those on
// some of them (partial). Saving hands both sets to the caller, which tags the items.

import { Button, Group, Kbd, Modal, Pill, PillsInput, ScrollArea, Stack, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { IconCheck } from "@tabler/icons-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { listAllTags } from "../bridge/commands";
import {
  addTag, enterTyped, frequentTags, inputMessage, LIMIT_REACHED, itemsWith, namesTooltip, removeTag, savedSets, tagHue, tagOptions,
  tagSets, toggleTag, typeWithCommas, atLimit, type KnownTag, type TagSets,
} from "./rules";
import "./tags.css";

export interface TagsRequest {
  /** The items' names as the dialog shows them. */
  names: readonly string[];
  /** Per item, its current tags. */
  current: readonly (readonly string[])[];
  onSubmit(applied: string[], partial: string[]): void;
}

function Dot({ tag }: { tag: string }) {
  return <span className="tag-dot" style={{ background: `hsl(${tagHue(tag)} 65% 50%)` }} aria-hidden />;
}

function Subject({ names }: { names: readonly string[] }) {
  if (names.length === 1) {
    return <Text size="sm">Tags for <b>{names[0]}</b></Text>;
  }
  return (
    <Text size="sm">
      <Tooltip label={<span className="tags-dialog__names">{namesTooltip(names)}</span>} multiline>
        <span className="tags-dialog__count">{names.length} items</span>
      </Tooltip>
    </Text>
  );
}

/** One opening of the dialog: the caller mounts a fresh one for each request. */
export function TagsDialog({ request, onClose }: { request: TagsRequest; onClose(): void }) {
  const [sets, setSets] = useState<TagSets>(() => tagSets(request.current));
  const [typed, setTyped] = useState("");
  const [known, setKnown] = useState<readonly KnownTag[]>([]);
  const [highlight, setHighlight] = useState(-1);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let current = true;
    // Without the known tags the dialog still edits: it only offers no suggestions.
    listAllTags().then((answer) => current && setKnown(answer), () => undefined);
    return () => {
      current = false;
    };
  }, [request]);

  const count = request.current.length;
  const options = tagOptions(sets, known, typed);
  const message = inputMessage(sets, typed);
  const shown = [...sets.applied.map((tag) => ({ tag, partial: false })), ...sets.partial.map((tag) => ({ tag, partial: true }))];

  const type = (text: string) => {
    const next = typeWithCommas(sets, text);
    setSets(next.sets);
    setTyped(next.input);
    setHighlight(-1);
  };
  const add = (text: string) => {
    setSets((held) => addTag(held, text));
    setTyped("");
    setHighlight(-1);
  };
  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    if (option.create) add(option.tag);
    else setSets((held) => toggleTag(held, option.tag));
    input.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "ArrowDown" || event.key === "ArrowUp") {
      event.preventDefault();
      if (options.length === 0) return;
      setHighlight((held) => (event.key === "ArrowDown" ? Math.min(held + 1, options.length - 1) : Math.max(held - 1, -1)));
      return;
    }
    if (event.key === "Enter") {
      event.preventDefault();
      if (highlight >= 0 && highlight < options.length) {
        choose(highlight);
        return;
      }
      // A text that cannot be a tag stays in the field, the reason beside it; no pill is made of it.
      const next = enterTyped(sets, typed);
      setSets(next.sets);
      setTyped(next.input);
      setHighlight(-1);
      return;
    }
    if (event.key === "Backspace" && typed === "" && shown.length > 0) {
      event.preventDefault();
      setSets((held) => removeTag(held, shown[shown.length - 1].tag));
    }
  };
  const save = () => {
    const final = savedSets(sets, typed);
    onClose();
    request.onSubmit(final.applied, final.partial);
  };

  return (
    <Modal opened onClose={onClose} title="Edit tags" size="md" returnFocus={false}>
      <Stack gap="sm">
        <Subject names={request.names} />
        <PillsInput
          error={message}
          description={null}
          onClick={() => input.current?.focus()}
        >
          <Pill.Group>
            {shown.map(({ tag, partial }) => (
              <Pill
                key={tag}
                withRemoveButton
                onRemove={() => setSets((held) => removeTag(held, tag))}
                removeButtonProps={{ "aria-label": `Remove ${tag}` }}
                className={partial ? "tag-pill tag-pill--partial" : "tag-pill"}
              >
                {partial ? (
                  <Tooltip label={`On ${itemsWith(request.current, tag)} of ${count} items. Click to apply to all.`}>
                    <UnstyledButton className="tag-pill__apply" onClick={() => add(tag)}>
                      <Dot tag={tag} />
                      {tag}
                    </UnstyledButton>
                  </Tooltip>
                ) : (
                  <>
                    <Dot tag={tag} />
                    {tag}
                  </>
                )}
              </Pill>
            ))}
            <PillsInput.Field
              ref={input}
              aria-label="Tags"
              data-autofocus
              value={typed}
              placeholder={shown.length > 0 ? "Add another…" : "Type to search or create…"}
              onChange={(event) => type(event.currentTarget.value)}
              onKeyDown={onKeyDown}
            />
          </Pill.Group>
        </PillsInput>
        {options.length > 0 && (
          <ScrollArea.Autosize mah={220} type="auto">
            <div role="listbox" aria-label="Known tags" className="tags-dialog__options">
              {options.map((option, index) => (
                <div
                  key={option.create ? `create:${option.tag}` : option.tag}
                  role="option"
                  aria-selected={index === highlight}
                  aria-disabled={option.disabled}
                  className={`tag-option${index === highlight ? " tag-option--highlighted" : ""}${option.disabled ? " tag-option--disabled" : ""}`}
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={() => choose(index)}
                >
                  <Dot tag={option.tag} />
                  <span className="tag-option__name">{option.create ? `Create ${option.tag}` : option.tag}</span>
                  {option.count !== null && <Text span size="xs" c="dimmed">{option.count}</Text>}
                  {option.applied && <IconCheck size={14} aria-label="applied" />}
                </div>
              ))}
            </div>
          </ScrollArea.Autosize>
        )}
        <FrequentlyUsed tags={frequentTags(sets, known)} disabled={atLimit(sets)} onAdd={(tag) => { add(tag); input.current?.focus(); }} />
        <Group justify="space-between" wrap="nowrap">
          <Text size="xs" c="dimmed">
            <Kbd size="xs">Enter</Kbd> or <Kbd size="xs">,</Kbd> to add · <Kbd size="xs">Backspace</Kbd> to remove
          </Text>
          <Group gap="xs" wrap="nowrap">
            <Button variant="default" onClick={onClose}>Cancel</Button>
            <Button onClick={save} disabled={message !== null && message !== LIMIT_REACHED}>Save</Button>
          </Group>
        </Group>
      </Stack>
    </Modal>
  );
}

function FrequentlyUsed({ tags, disabled, onAdd }: { tags: string[]; disabled: boolean; onAdd(tag: string): void }) {
  if (tags.length === 0) return null;
  return (
    <Stack gap={4}>
      <Text size="xs" c="dimmed">Frequently used</Text>
      <Group gap={6}>
        {tags.map((tag) => (
          <Button key={tag} size="compact-xs" variant="light" disabled={disabled} leftSection={<Dot tag={tag} />} onClick={() => onAdd(tag)}>
            {tag}
          </Button>
        ))}
      </Group>
    </Stack>
  );
}
