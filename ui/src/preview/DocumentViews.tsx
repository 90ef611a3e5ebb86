// The document page, the book, the slide and the sheet views of document previews.

import { ActionIcon, Button, Group, NativeSelect, Text, Tooltip, UnstyledButton } from "@mantine/core";
import { IconChevronLeft, IconChevronRight } from "@tabler/icons-react";
import { useLayoutEffect, useMemo, useRef, useState } from "react";
import type { DocumentPreview, SheetsPreview } from "./documents";
import type { BookPreview } from "./epub";
import { countInNodes, FindBar, HIT_CLASS, highlightNodes, Marked, occurrences, scrollToThird } from "./FindBar";
import type { SlidesPreview } from "./slides";
import { useKeyedLayoutEffect } from "../hooks/useKeyedEffect";

/** Cleaned nodes from an inert document, copied into the view with the find text marked; never written as markup. */
function CleanNodes(props: { body: HTMLElement; className: string; index?: number; find: string }) {
  const target = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = target.current;
    if (!element) return;
    element.replaceChildren(...[...props.body.childNodes].map((node) => element.ownerDocument.importNode(node, true)));
    if (props.find !== "") highlightNodes(element, props.find);
  }, [props.body, props.find]);
  return <div ref={target} className={props.className} data-section={props.index} />;
}

/** Brings the first match under `root` a third of the way into view whenever the find text or `shown` (what
 * part of the document is on screen) changes; nothing else scrolls the view again. */
function useFirstHit(root: React.RefObject<HTMLElement | null>, find: string, shown = "") {
  useKeyedLayoutEffect(`${find}\u0000${shown}`, () => {
    if (find !== "") scrollToThird(root.current?.querySelector(`.${HIT_CLASS}`));
  });
}

const plural = (count: number, one: string) => `${count.toLocaleString()} ${count === 1 ? one : `${one}s`}`;

export function DocumentView({ preview }: { preview: DocumentPreview }) {
  const [find, setFind] = useState("");
  const view = useRef<HTMLDivElement>(null);
  const count = useMemo(() => countInNodes(preview.body, find), [preview.body, find]);
  useFirstHit(view, find);
  const empty = (preview.body.textContent ?? "").trim() === "" && preview.body.querySelector("img") === null;
  return (
    <div className="preview-doc" ref={view}>
      <FindBar value={find} onChange={setFind} count={count} />
      {empty ? (
        <Text size="sm" c="dimmed">This document has no text</Text>
      ) : (
        <CleanNodes body={preview.body} find={find} className={`preview-doc__page${preview.textOnly ? " preview-doc__page--text" : ""}`} />
      )}
      <Text size="xs" c="dimmed">{preview.textOnly ? `Body text preview · ${plural(preview.words, "word")}` : plural(preview.words, "word")}</Text>
    </div>
  );
}

/** Reading time at 238 words a minute: "N min" under an hour, else "H h" and the rest in minutes. */
export function readingTime(words: number): string {
  const minutes = Math.max(1, Math.round(words / 238));
  if (minutes < 60) return `${minutes} min`;
  const rest = minutes % 60;
  return `${Math.floor(minutes / 60)} h${rest > 0 ? ` ${rest} min` : ""}`;
}

/** A language code's English name with its first letter upper-cased; null for a code the window does not know. */
export function languageName(code: string | null): string | null {
  if (!code) return null;
  try {
    const name = new Intl.DisplayNames(["en"], { type: "language", fallback: "none" }).of(code);
    return name ? name.charAt(0).toUpperCase() + name.slice(1) : null;
  } catch {
    return null;
  }
}

export const BOOK_CHUNK = 300_000;
const CONTENTS_SHOWN = 8;

/** The end (exclusive) of the range that starts at `from`: it takes sections until their HTML reaches the chunk. */
export function rangeEnd(lengths: readonly number[], from: number): number {
  let total = 0;
  for (let index = from; index < lengths.length; index++) {
    total += lengths[index];
    if (total >= BOOK_CHUNK) return index + 1;
  }
  return lengths.length;
}

export function BookView({ preview }: { preview: BookPreview }) {
  const [lengths] = useState(() => preview.sections.map((section) => section.innerHTML.length));
  const [range, setRange] = useState(() => ({ start: preview.start, end: rangeEnd(lengths, preview.start) }));
  const [allContents, setAllContents] = useState(false);
  const [scrollTo, setScrollTo] = useState<{ section: number; serial: number } | null>(null);
  const [find, setFind] = useState("");
  const counts = useMemo(() => preview.sections.map((section) => countInNodes(section, find)), [preview.sections, find]);
  const pages = useRef<HTMLDivElement>(null);
  // A find text widens the rendered range to the first section that holds it.
  const firstHit = find === "" ? -1 : counts.findIndex((count) => count > 0);
  const shownStart = firstHit >= 0 ? Math.min(range.start, firstHit) : range.start;
  const shownEnd = firstHit >= 0 ? Math.max(range.end, firstHit + 1) : range.end;
  useFirstHit(pages, find, `${shownStart}-${shownEnd}`);
  useLayoutEffect(() => {
    if (scrollTo === null) return;
    pages.current?.querySelector(`[data-section="${scrollTo.section}"]`)?.scrollIntoView({ block: "start" });
  }, [scrollTo]);
  const open = (section: number) => {
    if (section < range.start || section >= range.end) setRange({ start: section, end: rangeEnd(lengths, section) });
    setScrollTo({ section, serial: (scrollTo?.serial ?? 0) + 1 });
  };
  if (preview.sections.length === 0) return <Text size="sm" c="dimmed">This book has no text</Text>;
  const title = preview.title ?? "Untitled book";
  const language = languageName(preview.language);
  const facts = [plural(preview.sections.length, "chapter")];
  if (preview.words > 0) facts.push(`${readingTime(preview.words)} read`);
  if (language) facts.push(language);
  const contents = allContents ? preview.toc : preview.toc.slice(0, CONTENTS_SHOWN);
  let number = 0;
  const left = preview.sections.length - shownEnd;
  return (
    <div className="preview-book">
      <FindBar value={find} onChange={setFind} count={counts.reduce((sum, count) => sum + count, 0)} />
      <header className="preview-book__header">
        {preview.cover ? (
          <>
            <img className="preview-book__backdrop" src={preview.cover} alt="" aria-hidden />
            <img className="preview-book__cover" src={preview.cover} alt={preview.title ? `Cover of ${preview.title}` : "Cover"} />
          </>
        ) : (
          <div className="preview-book__cover preview-book__cover--blank">
            <Text size="xs" fw={600}>{preview.title ?? "Untitled"}</Text>
            {preview.author && <Text size="xs">{preview.author}</Text>}
          </div>
        )}
        <div className="preview-book__titles">
          <Text fw={600}>{title}</Text>
          {preview.author && <Text size="sm" c="dimmed">{preview.author}</Text>}
          <Text size="xs" c="dimmed">{facts.join(" · ")}</Text>
        </div>
      </header>
      {preview.toc.length > 0 && (
        <nav aria-label="Contents" className="preview-book__contents">
          <ol>
            {contents.map((entry, index) => {
              if (entry.depth === 0) number++;
              return (
                <li key={index} className={entry.depth === 1 ? "preview-book__entry--nested" : undefined}>
                  <UnstyledButton onClick={() => open(entry.section)}>
                    {entry.depth === 0 && <span className="preview-book__number">{String(number).padStart(2, "0")}</span>}
                    <Text span size="sm">{entry.label}</Text>
                  </UnstyledButton>
                </li>
              );
            })}
          </ol>
          {preview.toc.length > CONTENTS_SHOWN && (
            <Button size="compact-xs" variant="subtle" onClick={() => setAllContents(!allContents)}>
              {allContents ? "Show less" : `Show all ${preview.toc.length}`}
            </Button>
          )}
        </nav>
      )}
      <div className="preview-book__ornament" aria-hidden>❦</div>
      {shownStart !== 0 && (
        <Button size="compact-xs" variant="subtle" onClick={() => open(0)}>Start from the beginning</Button>
      )}
      <div ref={pages} className="preview-book__pages">
        {preview.sections.slice(shownStart, shownEnd).map((section, offset) => (
          <CleanNodes key={shownStart + offset} body={section} index={shownStart + offset} find={find} className="preview-doc__page preview-book__section" />
        ))}
      </div>
      {left > 0 && (
        <Button size="compact-xs" variant="light" onClick={() => setRange({ start: shownStart, end: rangeEnd(lengths, shownEnd) })}>
          {`Continue reading · ${plural(left, "chapter")} left`}
        </Button>
      )}
    </div>
  );
}

/** The matches of each text group (a slide's paragraphs, a sheet's cells). */
function countsOf(groups: readonly (readonly string[])[], find: string): number[] {
  return groups.map((texts) => texts.reduce((sum, text) => sum + occurrences(text, find).length, 0));
}

/** The group to show for a new find text: the shown one while it has matches, else the first that has some. */
function groupFor(counts: readonly number[], shown: number): number {
  if (counts[shown] > 0) return shown;
  const first = counts.findIndex((count) => count > 0);
  return first >= 0 ? first : shown;
}

export function SlideView({ preview }: { preview: SlidesPreview }) {
  const [index, setIndex] = useState(0);
  const [find, setFind] = useState("");
  const view = useRef<HTMLDivElement>(null);
  const counts = useMemo(() => countsOf(preview.slides, find), [preview.slides, find]);
  useFirstHit(view, find, String(index));
  if (preview.slides.length === 0) return <Text size="sm" c="dimmed">This presentation has no slides</Text>;
  const at = Math.min(index, preview.slides.length - 1);
  const seek = (text: string) => {
    setFind(text);
    setIndex(groupFor(countsOf(preview.slides, text), at));
  };
  const [heading, ...rest] = preview.slides[at];
  const footer = preview.slides.length < preview.total ? "Text preview · First 500 slides" : "Text preview";
  return (
    <div className="preview-slides" ref={view}>
      <FindBar value={find} onChange={seek} count={counts.reduce((sum, count) => sum + count, 0)} />
      <Group gap={6} wrap="nowrap" className="preview-sheet__bar">
        <NativeSelect
          size="xs"
          aria-label="Slide"
          value={String(at)}
          data={preview.slides.map((_, each) => ({ value: String(each), label: `${each + 1} / ${preview.total}` }))}
          onChange={(event) => setIndex(Number(event.currentTarget.value))}
        />
        <Group role="group" aria-label="Presentation slides" gap={2} wrap="nowrap">
          <Tooltip label="Previous slide">
            <ActionIcon size="sm" variant="subtle" aria-label="Previous slide" disabled={at === 0} onClick={() => setIndex(at - 1)}>
              <IconChevronLeft size={14} />
            </ActionIcon>
          </Tooltip>
          <Tooltip label="Next slide">
            <ActionIcon size="sm" variant="subtle" aria-label="Next slide" disabled={at === preview.slides.length - 1} onClick={() => setIndex(at + 1)}>
              <IconChevronRight size={14} />
            </ActionIcon>
          </Tooltip>
        </Group>
      </Group>
      <article aria-label={`Slide ${at + 1}`} className="preview-slide">
        {heading === undefined ? (
          <Text size="sm" c="dimmed">This slide has no text</Text>
        ) : (
          <>
            <h3 className="preview-slide__title"><Marked text={heading} find={find} /></h3>
            {rest.map((paragraph, each) => <p key={each}><Marked text={paragraph} find={find} /></p>)}
          </>
        )}
      </article>
      <Text size="xs" c="dimmed">{footer}</Text>
    </div>
  );
}

export function SheetView({ preview }: { preview: SheetsPreview }) {
  const [index, setIndex] = useState(0);
  const [find, setFind] = useState("");
  const view = useRef<HTMLDivElement>(null);
  const cells = useMemo(() => preview.sheets.map((each) => each.rows.flat()), [preview.sheets]);
  const counts = useMemo(() => countsOf(cells, find), [cells, find]);
  useFirstHit(view, find, String(index));
  if (preview.sheets.length === 0) return <Text size="sm" c="dimmed">This workbook has no worksheets</Text>;
  const sheet = preview.sheets[Math.min(index, preview.sheets.length - 1)];
  const seek = (text: string) => {
    setFind(text);
    setIndex(groupFor(countsOf(cells, text), Math.min(index, preview.sheets.length - 1)));
  };
  let footer = "Saved cell values";
  if (sheet.truncated) footer += " · Showing up to 200 rows, 50 columns and 4,096 characters per cell";
  if (preview.total > preview.sheets.length) footer += " · First 32 worksheets";
  return (
    <div className="preview-sheet" ref={view}>
      <FindBar value={find} onChange={seek} count={counts.reduce((sum, count) => sum + count, 0)} />
      <div className="preview-sheet__bar">
        <NativeSelect
          size="xs"
          aria-label="Worksheet"
          value={String(index)}
          data={preview.sheets.map((each, at) => ({ value: String(at), label: each.name }))}
          onChange={(event) => setIndex(Number(event.currentTarget.value))}
        />
        <Text size="xs" c="dimmed">{`${index + 1} / ${preview.total}`}</Text>
      </div>
      {sheet.rows.length === 0 ? (
        <Text size="sm" c="dimmed">This worksheet is empty</Text>
      ) : (
        <div className="preview-sheet__scroll" tabIndex={0} role="region" aria-label="Worksheet contents">
          <table>
            <thead>
              <tr>
                <th aria-label="Row" />
                {sheet.columns.map((letter) => <th key={letter}>{letter}</th>)}
              </tr>
            </thead>
            <tbody>
              {sheet.rows.map((cells, row) => (
                <tr key={row}>
                  <th>{row + 1}</th>
                  {cells.map((text, column) => <td key={column}><Marked text={text} find={find} /></td>)}
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <Text size="xs" c="dimmed">{footer}</Text>
    </div>
  );
}
