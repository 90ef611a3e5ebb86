// The PDF reduction dialog: one of three qualities, remembered for the next opening once submitted.

import { Button, Group, Modal, Radio, Stack, Text } from "@mantine/core";
import { useState } from "react";
import type { ViewEntry } from "../listing/order";
import { PDF_QUALITIES, rememberedPdfQuality, rememberPdfQuality, type PdfQuality } from "./reduction";

export function PdfDialog({ files, onAnswer }: { files: readonly ViewEntry[]; onAnswer(quality: PdfQuality | null): void }) {
  const [quality, setQuality] = useState<PdfQuality>(rememberedPdfQuality);
  const one = files.length === 1;
  const title = one ? `Reduce “${files[0].name}”` : `Reduce ${files.length} PDFs`;
  const submit = () => {
    rememberPdfQuality(quality);
    onAnswer(quality);
  };
  return (
    <Modal opened onClose={() => onAnswer(null)} title={title} size="md" returnFocus={false}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          submit();
        }}
      >
        <Stack gap="sm">
          <Radio.Group label="Quality" value={quality} onChange={(value) => setQuality(value as PdfQuality)}>
            <Stack gap="xs" mt={6}>
              {PDF_QUALITIES.map((choice) => (
                <Radio key={choice.value} value={choice.value} label={choice.label} description={choice.description} />
              ))}
            </Stack>
          </Radio.Group>
          <Text size="xs" c="dimmed">
            {one ? "A reduced copy is saved next to the PDF" : "A reduced copy is saved next to each PDF"}
            ; originals are not changed. Text, links and bookmarks are kept; signed or password-protected PDFs are skipped.
          </Text>
          <Group justify="flex-end">
            <Button variant="default" onClick={() => onAnswer(null)}>Cancel</Button>
            <Button type="submit" data-autofocus>Reduce</Button>
          </Group>
        </Stack>
      </form>
    </Modal>
  );
}
