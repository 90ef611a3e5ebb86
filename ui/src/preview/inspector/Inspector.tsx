// The inspector: for the item under the cursor, its preview or a browser of its contents, its name and
// kind, for folders and archives a summary of what they hold with their total size, and its facts.

import { Alert, Skeleton, Stack } from "@mantine/core";
import { useState } from "react";
import type { FileMeta } from "../../bridge/types";
import { KindButtons } from "../../kinds/KindButtons";
import { versionKey } from "../load";
import { PreviewBody, type Info } from "../PreviewBody";
import { useRequest } from "../requestSlot";
import { measuresBySelf, summarize } from "../summary";
import { ContentsBrowser } from "./ContentsBrowser";
import { Facts, type ListedIn } from "./Facts";
import { Heading } from "./Heading";
import { LIST_DELAY_MS, listTarget, targetOf, type Listing } from "./listing";
import { SummaryView } from "./SummaryView";
import { useTotal } from "./useTotal";

type Volumes = readonly { path: string; kind: string }[];

export function Inspector(props: {
  item: FileMeta;
  showHidden: boolean;
  volumes: Volumes;
  auto: boolean;
  split?: boolean;
  thumbnails?: boolean;
  /** The name of the sidebar's trash place, where a Recycle Bin item is until its origin is known. */
  trashName?: string;
  /** The tab that lists the item, asked where a Recycle Bin item came from. */
  listedIn?: ListedIn;
}) {
  const { item } = props;
  const found = targetOf(item);
  const [facts, setFacts] = useState<{ version: string; info: Info }>({ version: "", info: {} });
  const info = facts.version === versionKey(item) ? facts.info : {};
  const onInfo = (next: Info) => setFacts((held) => ({ version: versionKey(item), info: held.version === versionKey(item) ? { ...held.info, ...next } : next }));
  return (
    <Stack gap="sm" className="inspector">
      {found ? (
        <FolderInspector
          key={`${found.target}\u0000${item.modified ?? 0}`}
          {...props}
          {...found}
          onInfo={onInfo}
          info={info}
        />
      ) : (
        <>
          <PreviewBody file={item} onInfo={onInfo} />
          <Heading item={item} />
          <KindButtons item={item} />
          <Facts item={item} info={info} size={null} unpacked={null} trashName={props.trashName} listedIn={props.listedIn} />
        </>
      )}
    </Stack>
  );
}

function FolderInspector(props: {
  item: FileMeta;
  target: string;
  archive: boolean;
  showHidden: boolean;
  volumes: Volumes;
  auto: boolean;
  split?: boolean;
  thumbnails?: boolean;
  info: Info;
  onInfo(info: Info): void;
}) {
  const { item, target, archive } = props;
  const listing = useRequest<Listing>(`${target}\u0000${item.modified ?? 0}`, () => listTarget(target, archive), LIST_DELAY_MS);
  const total = useTotal(target, item.modified, measuresBySelf(target, archive, props.auto, props.volumes));
  const summary = listing.status === "success" ? summarize(listing.data.entries, props.showHidden) : null;
  // An archive that cannot be listed is previewed as a file.
  if (archive && listing.status === "error") {
    return (
      <>
        <PreviewBody file={item} onInfo={props.onInfo} />
        <Heading item={item} />
        <KindButtons item={item} />
        <Facts item={item} info={props.info} size={null} unpacked={null} />
      </>
    );
  }
  return (
    <>
      {listing.status === "success" && (
        <ContentsBrowser item={item} archive={archive} listing={listing.data} showHidden={props.showHidden} thumbnails={props.thumbnails === true} split={props.split === true} />
      )}
      <Heading item={item} />
      <KindButtons item={item} />
      {listing.status === "error" && <Alert color="orange">{listing.error}</Alert>}
      {(listing.status === "pending" || listing.status === "idle") && <Skeleton height={10} animate aria-label="Loading summary" />}
      {summary && listing.status === "success" && (
        <SummaryView summary={summary} archive={archive} inside={listing.data.inside} total={total} totalSize={props.split === true} />
      )}
      <Facts item={item} info={props.info} size={item.is_dir ? total : null} unpacked={archive ? total : null} />
    </>
  );
}
