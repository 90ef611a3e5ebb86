// "Reduce Image Size": the longest side, the quality and, for PNG pictures, whether to save them as JPEG,
// with a live estimate of the result. Submitting remembers the choices and answers the options.

import { Button, Group, Loader, Modal, NumberInput, Radio, SegmentedControl, Stack, Switch, Text, Tooltip } from "@mantine/core";
import { IconArrowRight, IconCheck, IconDimensions, IconPhoto } from "@tabler/icons-react";
import { useState } from "react";
import type { ReductionOptions } from "../bridge/commands";
import { entryUrl } from "../bridge/location";
import type { PaneId } from "../bridge/types";
import type { ViewEntry } from "../listing/order";
import { sizeText } from "../listing/texts";
import { cardFrames, dimensions, factsLine, resultNotice, type PixelSize } from "./imageTexts";
import {
  estimateTooltip, imageOptions, imagesText, invalidSizeText, isPng, MAX_SIDE, MIN_SIDE, QUALITY_CHOICES, rememberedImageChoices,
  rememberImageChoices, savedPercent, SIZE_CHOICES, type ImageChoices, type QualityChoice, type SizeChoice,
} from "./reduction";
import { useEstimate, type EstimateState } from "./useEstimate";
import "./kinds.css";

interface Props {
  paneId: PaneId;
  tabId: string;
  files: readonly ViewEntry[];
  onAnswer(options: ReductionOptions | null): void;
}

function Thumbnail({ entry, onSize }: { entry: ViewEntry; onSize?(size: PixelSize): void }) {
  const [failed, setFailed] = useState(false);
  const url = entryUrl(entry.path);
  if (failed || url === null) return <IconPhoto size={40} aria-label="Picture" />;
  return (
    <img
      className="kind-image__thumb"
      src={url}
      alt=""
      onError={() => setFailed(true)}
      onLoad={(event) => onSize?.({ width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })}
    />
  );
}

function SizeCard({ choice, size, selected, detail }: { choice: (typeof SIZE_CHOICES)[number]; size: PixelSize | null; selected: boolean; detail: string }) {
  const { outer, inner } = cardFrames(size, choice.value);
  return (
    <Radio.Card value={choice.value} className="kind-image__card" aria-label={choice.label}>
      {choice.value === "custom" ? (
        <IconDimensions size={28} />
      ) : (
        <span className="kind-image__frame" style={{ width: outer.width, height: outer.height }}>
          <span className="kind-image__inner" style={{ width: inner.width, height: inner.height }} />
        </span>
      )}
      <Text size="sm" fw={600}>{choice.label}</Text>
      <Text size="xs" c="dimmed">{detail}</Text>
      {selected && <IconCheck size={14} className="kind-image__check" aria-hidden />}
    </Radio.Card>
  );
}

function EstimateValue({ estimate }: { estimate: EstimateState }) {
  const { value, loading } = estimate;
  const dim = loading && value !== null ? { opacity: 0.5 } : undefined;
  const shown =
    value === null ? (
      "Estimating…"
    ) : value === "failed" ? (
      "Could not be estimated"
    ) : !value.shrinks ? (
      <>{sizeText(value.before)} <Text span c="dimmed" size="xs">already compact; no copy would be made</Text></>
    ) : (
      <>
        {sizeText(value.before)} <IconArrowRight size={12} aria-label="becomes" /> ~{sizeText(value.after)}
        {savedPercent(value.before, value.after) > 0 && ` −${savedPercent(value.before, value.after)}%`}
      </>
    );
  return (
    <Group gap={6} wrap="nowrap">
      <Text size="sm" style={dim} data-testid="estimate">{shown}</Text>
      {loading && value !== null && <Loader size={12} aria-label="Estimating" />}
    </Group>
  );
}

export function ImageDialog({ paneId, tabId, files, onAnswer }: Props) {
  const [choices, setChoices] = useState<ImageChoices>(rememberedImageChoices);
  const [size, setSize] = useState<PixelSize | null>(null);
  const change = (next: Partial<ImageChoices>) => setChoices((held) => ({ ...held, ...next }));
  const one = files.length === 1;
  const pngs = files.filter((entry) => isPng(entry.name)).length;
  const options = imageOptions(choices, pngs > 0);
  const estimate = useEstimate(paneId, tabId, files, options);
  const known = estimate.value !== null && estimate.value !== "failed" ? estimate.value : null;
  const selected = SIZE_CHOICES.find((choice) => choice.value === choices.size) ?? SIZE_CHOICES[1];
  const qualityOff = pngs === files.length && !choices.toJpeg;
  const quality = QUALITY_CHOICES.find((choice) => choice.value === choices.quality) ?? QUALITY_CHOICES[1];
  const shown = dimensions(files.length, one ? size : null, choices.size, options?.maxSide ?? null);
  const notice = resultNotice(files, known ? known.shrinks : null, options?.toJpeg ?? false);
  const customDetail = (choice: (typeof SIZE_CHOICES)[number]) =>
    choice.value === "custom" && choices.size === "custom" && options ? `${options.maxSide} px` : choice.detail;
  const submit = () => {
    if (!options) return;
    rememberImageChoices(choices);
    onAnswer(options);
  };
  const reduceLabel = one ? "Reduce" : `Reduce ${files.length} Images`;

  return (
    <Modal opened onClose={() => onAnswer(null)} title="Reduce Image Size" size="lg" returnFocus={false}>
      <Stack gap="md">
        <div role="group" aria-label="Images to reduce" className="kind-image__subject">
          <Group gap={6} wrap="nowrap">
            {files.slice(0, 3).map((entry, index) => (
              <Thumbnail key={entry.path} entry={entry} onSize={one && index === 0 ? setSize : undefined} />
            ))}
          </Group>
          <div>
            <Text fw={600} size="sm">{one ? files[0].name : imagesText(files.length)}</Text>
            <Text size="xs" c="dimmed">{factsLine(files, one ? size : null)}</Text>
          </div>
        </div>
        <section aria-label="Size">
          <Text fw={600} size="sm">Size</Text>
          <Radio.Group label="Longest side" value={choices.size} onChange={(value) => change({ size: value as SizeChoice })}>
            <Group gap="xs" mt={6} wrap="nowrap">
              {SIZE_CHOICES.map((choice) => (
                <SizeCard key={choice.value} choice={choice} size={one ? size : null} selected={choice.value === choices.size} detail={customDetail(choice)} />
              ))}
            </Group>
          </Radio.Group>
          <Text size="xs" c="dimmed" mt={4}>{selected.hint}</Text>
          {choices.size === "custom" && (
            <NumberInput
              label="Longest side"
              // Focused whenever it is shown, at the opening or when "Custom" is chosen.
              autoFocus
              min={MIN_SIDE}
              max={MAX_SIDE}
              step={100}
              allowDecimal={false}
              allowNegative={false}
              clampBehavior="none"
              thousandSeparator=" "
              suffix=" px"
              value={choices.custom ?? ""}
              error={options === null}
              onChange={(value) => change({ custom: typeof value === "number" ? value : null })}
            />
          )}
        </section>
        <section aria-label="Quality">
          <Text fw={600} size="sm">Quality</Text>
          <SegmentedControl
            disabled={qualityOff}
            value={choices.quality}
            onChange={(value) => change({ quality: value as QualityChoice })}
            data={QUALITY_CHOICES.map(({ value, label }) => ({ value, label }))}
          />
          <Text size="xs" c="dimmed" mt={4}>{qualityOff ? "PNG copies are compressed without any loss of quality." : quality.hint}</Text>
        </section>
        {pngs > 0 && (
          <Switch
            label={pngs === files.length ? "Save as JPEG" : "Save PNG images as JPEG"}
            description="Much smaller for photos. Keep PNG for screenshots, logos and text; transparent areas become white."
            checked={choices.toJpeg}
            onChange={(event) => change({ toJpeg: event.currentTarget.checked })}
          />
        )}
        <section aria-label="Result" className="kind-image__result">
          {options === null ? (
            <Text size="sm" c="red">{invalidSizeText()}</Text>
          ) : (
            <>
              <Group justify="space-between" wrap="nowrap">
                <Text size="sm">Dimensions</Text>
                <Text size="sm" data-testid="dimensions">
                  {shown.kind === "change" ? (
                    <>{shown.from} <IconArrowRight size={12} aria-label="becomes" /> {shown.to}</>
                  ) : (
                    <>{shown.text}{shown.note && <Text span c="dimmed" size="xs"> {shown.note}</Text>}</>
                  )}
                </Text>
              </Group>
              <Group justify="space-between" wrap="nowrap">
                <Tooltip label={known ? estimateTooltip(known) : ""} disabled={!known}>
                  <Text size="sm">{one ? "File size" : "Average size"}</Text>
                </Tooltip>
                <EstimateValue estimate={estimate} />
              </Group>
              {!one && known?.shrinks && (
                <Group justify="space-between" wrap="nowrap">
                  <Text size="sm">Total</Text>
                  <Text size="sm">
                    {sizeText(known.before * files.length)} <IconArrowRight size={12} aria-label="becomes" /> ~{sizeText(known.after * files.length)}
                  </Text>
                </Group>
              )}
            </>
          )}
        </section>
        <Text size="xs" c="dimmed">
          {notice.saved !== null ? <>Saved as <b>{notice.saved}</b>{notice.text}</> : notice.text}
        </Text>
        <Group justify="flex-end">
          <Button variant="default" onClick={() => onAnswer(null)}>Cancel</Button>
          <Button onClick={submit} disabled={options === null} data-autofocus={choices.size !== "custom" || undefined}>{reduceLabel}</Button>
        </Group>
      </Stack>
    </Modal>
  );
}
