// The newest pictures of a picture folder, as thumbnail tiles that preview them.

import { Skeleton, UnstyledButton } from "@mantine/core";
import { thumbnail } from "../../bridge/commands";
import { fileUrl } from "../../bridge/location";
import type { FileMeta } from "../../bridge/types";
import { useRequest } from "../requestSlot";
import { showsImageStrip, summarize } from "../summary";
import type { Listing } from "./listing";

/** Up to four newest pictures of a picture folder as thumbnail tiles; a tile whose thumbnail fails is dropped. */
export function ImageStrip(props: { listing: Listing; showHidden: boolean; viewed: string | null; onChoose(file: FileMeta): void }) {
  const summary = summarize(props.listing.entries, props.showHidden);
  if (!showsImageStrip(summary, props.listing.root)) return null;
  return (
    <div className="inspector__images">
      {summary.images.map((image) => (
        <ImageTile key={image.path} image={image} pressed={props.viewed === image.path} onChoose={() => props.onChoose(image)} />
      ))}
    </div>
  );
}

function ImageTile(props: { image: FileMeta; pressed: boolean; onChoose(): void }) {
  const { image } = props;
  const tile = useRequest<string>(`${image.path}\u0000${image.modified ?? 0}-${image.size}`, (signal) => thumbnail(image.path, signal).then(fileUrl));
  if (tile.status === "error" || tile.status === "cancelled") return null;
  return (
    <UnstyledButton className="inspector__image" aria-label={`Preview ${image.name}`} aria-pressed={props.pressed} onClick={props.onChoose}>
      {tile.status === "success" ? <img src={tile.data} alt="" /> : <Skeleton height="100%" />}
    </UnstyledButton>
  );
}
