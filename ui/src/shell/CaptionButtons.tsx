// Minimise, maximise or restore, and close, drawn by the page because the window has no system
// decorations. The glyphs are SVG so they look the same on every desktop.

import { useEffect, useState } from "react";
import { onResized, unlisten } from "../bridge/events";
import { isWindowMaximized, minimizeWindow, toggleMaximizeWindow } from "../bridge/window";

const glyph = (path: string) => (
  <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1">
    <path d={path} />
  </svg>
);

export function CaptionButtons({ onClose }: { onClose: () => void }) {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () => void isWindowMaximized().then(setMaximized);
    read();
    const subscription = onResized(read);
    return () => void unlisten(subscription);
  }, []);
  return (
    <div className="caption-buttons">
      <button type="button" tabIndex={-1} className="caption-button" aria-label="Minimize" title="Minimize" onClick={minimizeWindow}>
        {glyph("M0 5.5h10")}
      </button>
      <button
        type="button"
        tabIndex={-1}
        className="caption-button"
        aria-label={maximized ? "Restore" : "Maximize"}
        title={maximized ? "Restore" : "Maximize"}
        onClick={() => {
          toggleMaximizeWindow();
        }}
      >
        {maximized ? glyph("M2.5 2.5V.5h7v7h-2M.5 2.5h7v7h-7z") : glyph("M.5.5h9v9h-9z")}
      </button>
      <button type="button" tabIndex={-1} className="caption-button caption-button--close" aria-label="Close" title="Close" onClick={onClose}>
        {glyph("M.5.5l9 9M9.5.5l-9 9")}
      </button>
    </div>
  );
}
