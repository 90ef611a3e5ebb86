// The preview of an item: a file's preview, or the contents browser of a folder or archive.

import { Skeleton, Stack, Text } from "@mantine/core";
import type { FileMeta } from "../../bridge/types";
import { PreviewBody } from "../PreviewBody";
import { useRequest } from "../requestSlot";
import { ContentsBrowser } from "./ContentsBrowser";
import { LIST_DELAY_MS, listTarget, targetOf, type Listing } from "./listing";

/** A file's preview, or the contents browser of a folder or archive (an archive that cannot be listed is previewed as a file). */
export function ItemPreview({ item, showHidden, thumbnails }: { item: FileMeta; showHidden: boolean; thumbnails: boolean }) {
  const found = targetOf(item);
  if (!found) return <PreviewBody file={item} />;
  return <FolderContents key={`${found.target}\u0000${item.modified ?? 0}`} item={item} {...found} showHidden={showHidden} thumbnails={thumbnails} />;
}

function FolderContents(props: { item: FileMeta; target: string; archive: boolean; showHidden: boolean; thumbnails: boolean }) {
  const { item, target, archive } = props;
  const listing = useRequest<Listing>(`${target}\u0000${item.modified ?? 0}`, () => listTarget(target, archive), LIST_DELAY_MS);
  if (listing.status === "success") {
    return <ContentsBrowser item={item} archive={archive} listing={listing.data} showHidden={props.showHidden} thumbnails={props.thumbnails} />;
  }
  if (listing.status === "error") return archive ? <PreviewBody file={item} /> : <Text size="xs" c="dimmed">{listing.error || "Cannot list this folder"}</Text>;
  return <Stack gap={4}>{[0, 1, 2, 3].map((row) => <Skeleton key={row} height={18} />)}</Stack>;
}
