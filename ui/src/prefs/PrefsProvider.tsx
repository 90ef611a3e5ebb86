import { Alert } from "@mantine/core";
import { createContext, useContext, useEffect, useMemo, useState, type ReactNode } from "react";
import { useStore } from "zustand";
import { FailureMessage } from "../bridge/notice";
import { platform } from "../bridge/platform";
import type { Keymaps, WorkspaceOverview, WorkspaceRecord } from "../bridge/types";
import { setServerNames } from "../bridge/location";
import { setInterfaceScale } from "../bridge/window";
import { savedServerNames } from "../servers/known";
import { PrefsController, type PrefsSnapshot } from "./controller";
import type { Prefs, PrefsPatch } from "./schema";

export interface PrefsContextValue extends PrefsSnapshot {
  setPrefs(change: PrefsPatch | ((current: Prefs) => PrefsPatch)): void;
  flushPrefs(): Promise<void>;
  updateKeymaps(patch: Keymaps): Promise<void>;
  applyOverview(overview: WorkspaceOverview, reset?: boolean): void;
  applyWorkspace(record: WorkspaceRecord): void;
  controller: PrefsController;
}

const PrefsContext = createContext<PrefsContextValue | null>(null);

export function usePrefs(): PrefsContextValue {
  const value = useContext(PrefsContext);
  if (!value) throw new Error("usePrefs outside PrefsProvider");
  return value;
}

function legacyStorage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function PrefsProvider({ children, controller: given }: { children: ReactNode; controller?: PrefsController }) {
  const [controller] = useState(() => given ?? new PrefsController(platform));
  const snapshot = useStore(controller.store);

  useEffect(() => {
    void controller.load(legacyStorage());
    const onHide = () => void controller.flush();
    const onFocus = () => void controller.focused();
    window.addEventListener("pagehide", onHide);
    window.addEventListener("focus", onFocus);
    return () => {
      window.removeEventListener("pagehide", onHide);
      window.removeEventListener("focus", onFocus);
      void controller.flush();
    };
  }, [controller]);

  // Messages name the saved servers by the names kept here, from the render that first holds them.
  const servers = snapshot.prefs.servers;
  useMemo(() => setServerNames(savedServerNames(servers)), [servers]);

  const scale = snapshot.prefs.uiScale;
  useEffect(() => {
    if (!snapshot.loaded) return;
    setInterfaceScale(scale).catch((error) => controller.reportScaleFailure(error));
  }, [controller, snapshot.loaded, scale]);

  const value = useMemo<PrefsContextValue>(
    () => ({
      ...snapshot,
      setPrefs: (change) => controller.setPrefs(change),
      flushPrefs: () => controller.flush(),
      updateKeymaps: (patch) => controller.updateKeymaps(patch),
      applyOverview: (overview, reset) => controller.applyOverview(overview, reset),
      applyWorkspace: (record) => controller.applyWorkspace(record),
      controller,
    }),
    [snapshot, controller],
  );

  if (!snapshot.loaded) {
    return (
      <div className="loading-line" role="status">
        Loading preferences…
      </div>
    );
  }
  return <PrefsContext.Provider value={value}>{children}</PrefsContext.Provider>;
}

/** The "Could not load or save preferences" alert; closing hides this text until another appears. */
export function PersistenceAlert() {
  const { persistenceError } = usePrefs();
  const [hidden, setHidden] = useState<string | null>(null);
  if (!persistenceError || hidden === persistenceError) return null;
  return (
    <Alert
      className="persistence-alert"
      color="red"
      title="Could not load or save preferences"
      withCloseButton
      onClose={() => setHidden(persistenceError)}
    >
      <FailureMessage text={persistenceError} />
    </Alert>
  );
}
