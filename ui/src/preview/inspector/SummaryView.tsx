// The summary of what a folder or archive holds: its projects, the counts and kinds of its contents, the
// total size, and an excerpt of its readme.

import { Alert, Badge, Box, Group, Skeleton, Stack, Text } from "@mantine/core";
import { previewText } from "../../bridge/commands";
import { cancellable } from "../../bridge/operations";
import type { FileMeta } from "../../bridge/types";
import { KIND_STYLES } from "../../listing/kinds";
import { sizeText } from "../../listing/texts";
import { SizeControl, type Measured } from "../../properties/SizeControl";
import { useRequest } from "../requestSlot";
import { countsLine, emptyText, GROUP_LABELS, readmeExcerpt, type Summary } from "../summary";

export function SummaryView(props: { summary: Summary; archive: boolean; inside: string | null; total: Measured; totalSize: boolean }) {
  const { summary } = props;
  const total = props.total.state;
  const bySize = summary.kinds.some((group) => group.bytes > 0);
  return (
    <Stack gap={6} className="inspector__summary">
      {props.archive && total.status === "success" && total.value.partial && (
        <Alert color="yellow">Too large to read whole for a preview: only the start of this archive is shown.</Alert>
      )}
      {summary.projects.length > 0 && (
        <Group gap={4}>
          {summary.projects.map((label) => <Badge key={label} size="sm" variant="light">{label}</Badge>)}
        </Group>
      )}
      <section aria-label="Contents">
        <Text size="xs" fw={600}>Contents</Text>
        {summary.dirs === 0 && summary.files === 0 ? (
          <Text size="xs" c="dimmed">{emptyText(props.archive, summary.hidden)}</Text>
        ) : (
          <Text size="xs">{countsLine(summary, props.inside)}</Text>
        )}
        {summary.files > 0 && (
          <>
            <div
              className="inspector__kinds"
              role="img"
              aria-label={summary.kinds.map((group) => `${GROUP_LABELS[group.kind]}: ${group.count}`).join(", ")}
            >
              {summary.kinds.map((group, index) => (
                <span
                  key={index}
                  style={{ flexGrow: bySize ? group.bytes : group.count, background: `var(--mantine-color-${KIND_STYLES[group.kind].color.replace(".", "-")})` }}
                />
              ))}
            </div>
            {/* Rows by position: the rest is its own "Other" row beside a group of kind "file". */}
            {summary.kinds.map((group, index) => (
              <Group key={index} gap={6} wrap="nowrap" className="inspector__legend">
                <Box w={8} h={8} style={{ borderRadius: 4, background: `var(--mantine-color-${KIND_STYLES[group.kind].color.replace(".", "-")})` }} />
                <Text size="xs" style={{ flex: 1 }}>{GROUP_LABELS[group.kind]}</Text>
                <Text size="xs" c="dimmed">{group.count}</Text>
                <Text size="xs" c="dimmed">{sizeText(group.bytes)}</Text>
              </Group>
            ))}
          </>
        )}
        {props.totalSize && (summary.dirs > 0 || summary.files > 0) && (
          <Group gap={6}>
            <Text size="xs">Total size</Text>
            <SizeControl measured={props.total} prominent />
          </Group>
        )}
      </section>
      {summary.readme && <Readme file={summary.readme} />}
    </Stack>
  );
}

function Readme({ file }: { file: FileMeta }) {
  const request = useRequest(`${file.path}\u0000${file.modified ?? 0}`, (signal) =>
    cancellable("readme", signal, (opId) => previewText(file.path, opId)).then((content) => readmeExcerpt(content.text)),
  );
  if (request.status === "pending" || request.status === "idle") return <Skeleton height={40} />;
  if (request.status !== "success" || request.data === "") return null;
  return (
    <section aria-label={file.name}>
      <Text size="xs" fw={600}>▤ {file.name}</Text>
      <Text size="xs" className="inspector__readme" lineClamp={9} style={{ whiteSpace: "pre-wrap" }}>{request.data}</Text>
    </section>
  );
}
