// The window's server and network folder dialogs, whose code loads with their first opening. Each opening
// mounts a fresh dialog and closing takes it out, so nothing typed in one outlives it.

import { Suspense, useMemo, useRef, useState } from "react";
import { lazyDialog } from "../dialogs/lazyDialog";
import type { PaneId } from "../bridge/types";
import type { PrefsController } from "../prefs/controller";
import { defaultServerName, savedServers, targetKind, type SavedServer } from "../servers/known";
import type { ServerDialogs } from "../servers/dialogs";

const SshModal = lazyDialog(() => import("./SshModal").then((module) => ({ default: module.SshModal })));
const NetworkDialog = lazyDialog(() => import("./NetworkDialog").then((module) => ({ default: module.NetworkDialog })));

type Request =
  | { kind: "server"; paneId: PaneId; initial: SavedServer | null | undefined }
  | { kind: "network"; paneId: PaneId; address: string };
type Opening = Request & { serial: number };

export function useConnectDialogs({ controller, openLocation }: { controller: PrefsController; openLocation(paneId: PaneId, location: string): void }) {
  const [opening, setOpening] = useState<Opening | null>(null);
  // Every opening of the window's life gets a serial of its own: one counted from the open dialog would
  // start again at 1 after a close, and an opening would then pass for the one that already connected.
  const lastSerial = useRef(0);
  const connectedSerial = useRef(0);
  const dialogs = useMemo<ServerDialogs>(() => {
    const next = (request: Request) => {
      lastSerial.current += 1;
      const serial = lastSerial.current;
      setOpening({ ...request, serial });
    };
    return {
      connect: (paneId) => next({ kind: "server", paneId, initial: undefined }),
      edit: (paneId, target) => {
        const record = savedServers(controller.snapshot().prefs.servers).find((server) => server.target === target);
        next({ kind: "server", paneId, initial: record ?? { kind: targetKind(target), target, name: defaultServerName(target), startPath: "" } });
      },
      network: (paneId, address = "") => next({ kind: "network", paneId, address }),
    };
  }, [controller]);
  const close = () => setOpening(null);
  const element = opening && (
    <Suspense fallback={null}>
      {opening.kind === "server" ? (
        <SshModal
          key={opening.serial}
          opened
          initial={opening.initial}
          onClose={close}
          onConnect={(location) => {
            // An opening connects at most once.
            if (connectedSerial.current === opening.serial) return;
            connectedSerial.current = opening.serial;
            close();
            openLocation(opening.paneId, location);
          }}
          onNetwork={(address) => dialogs.network(opening.paneId, address)}
        />
      ) : (
        <NetworkDialog
          key={opening.serial}
          opened
          initialAddress={opening.address}
          onClose={close}
          onConnected={(location) => openLocation(opening.paneId, location)}
        />
      )}
    </Suspense>
  );
  return { dialogs, element };
}
