// The window's two launchers, whose code loads in the background after the first listings or with their
// first opening. Each starts empty every time it opens: closing takes it out with its text, scope and active row.

import { Suspense, useMemo, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { JumpSource } from "./JumpDialog";
import type { PaletteCommand } from "./matching";

const CommandPalette = lazyDialog(() => import("./CommandPalette").then((module) => ({ default: module.CommandPalette })));
const JumpDialog = lazyDialog(() => import("./JumpDialog").then((module) => ({ default: module.JumpDialog })));

interface JumpRequest {
  near: string;
  onOpen(path: string): void;
}

export interface Launchers {
  /** Opens the palette over the commands of this moment. */
  openPalette(commands: readonly PaletteCommand[]): void;
  /** Opens the jump dialog near the active tab's location; a choice goes to `onOpen`. */
  openJump(near: string, onOpen: (path: string) => void): void;
}

/** `serverConnected` tells whether the window is connected to a server (shown in the jump dialog's groups). */
export function useLaunchers(source: JumpSource, serverConnected?: (target: string) => boolean) {
  const [palette, setPalette] = useState<{ commands: readonly PaletteCommand[]; serial: number } | null>(null);
  const [jump, setJump] = useState<(JumpRequest & { serial: number }) | null>(null);
  const launchers = useMemo<Launchers>(() => {
    let serial = 0;
    return {
      openPalette: (commands) => setPalette({ commands, serial: ++serial }),
      openJump: (near, onOpen) => setJump({ near, onOpen, serial: ++serial }),
    };
  }, []);
  return {
    launchers,
    element: (
      <Suspense fallback={null}>
        {palette && <CommandPalette key={palette.serial} commands={palette.commands} onClose={() => setPalette(null)} />}
        {jump && <JumpDialog key={jump.serial} source={source} near={jump.near} onOpen={jump.onOpen} serverConnected={serverConnected} onClose={() => setJump(null)} />}
      </Suspense>
    ),
  };
}
