// The preview's views, whose code (the document, book, slide and text views and the contents browser) loads
// on first use and in the background once the first listings are shown, so it is not part of the start.
// Each view draws nothing until its code is there.

import { Suspense, type ComponentProps } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";

const LazyInspector = lazyDialog(() => import("./inspector/Inspector").then((module) => ({ default: module.Inspector })));
const LazyPreviewBody = lazyDialog(() => import("./PreviewBody").then((module) => ({ default: module.PreviewBody })));
const LazyItemPreview = lazyDialog(() => import("./inspector/ItemPreview").then((module) => ({ default: module.ItemPreview })));

export function Inspector(props: ComponentProps<typeof LazyInspector>) {
  return (
    <Suspense fallback={null}>
      <LazyInspector {...props} />
    </Suspense>
  );
}

export function PreviewBody(props: ComponentProps<typeof LazyPreviewBody>) {
  return (
    <Suspense fallback={null}>
      <LazyPreviewBody {...props} />
    </Suspense>
  );
}

export function ItemPreview(props: ComponentProps<typeof LazyItemPreview>) {
  return (
    <Suspense fallback={null}>
      <LazyItemPreview {...props} />
    </Suspense>
  );
}
