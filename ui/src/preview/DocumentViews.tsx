// The document page and the sheet table of document previews.

import { NativeSelect, Text } from "@mantine/core";
import { useLayoutEffect, useRef, useState } from "react";
import type { DocumentPreview, SheetsPreview } from "./documents";

export function DocumentView({ preview }: { preview: DocumentPreview }) {
  const page = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const target = page.current;
    if (!target) return;
    // The cleaned nodes come from an inert document and are moved, never written as markup.
    target.replaceChildren(...[...preview.body.childNodes].map((node) => target.ownerDocument.importNode(node, true)));
  }, [preview]);
  const empty = (preview.body.textContent ?? "").trim() === "" && preview.body.querySelector("img") === null;
  return (
    <div className="preview-doc">
      {empty ? <Text size="sm" c="dimmed">This document has no text</Text> : <div ref={page} className="preview-doc__page" />}
      <Text size="xs" c="dimmed">{`${preview.words.toLocaleString()} ${preview.words === 1 ? "word" : "words"}`}</Text>
    </div>
  );
}

export function SheetView({ preview }: { preview: SheetsPreview }) {
  const [index, setIndex] = useState(0);
  if (preview.sheets.length === 0) return <Text size="sm" c="dimmed">This workbook has no worksheets</Text>;
  const sheet = preview.sheets[Math.min(index, preview.sheets.length - 1)];
  let footer = "Saved cell values";
  if (sheet.truncated) footer += " · Showing up to 200 rows, 50 columns and 4,096 characters per cell";
  if (preview.total > preview.sheets.length) footer += " · First 32 worksheets";
  return (
    <div className="preview-sheet">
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
                  {cells.map((text, column) => <td key={column}>{text}</td>)}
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
