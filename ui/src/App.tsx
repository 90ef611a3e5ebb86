import { MantineProvider } from "@mantine/core";
import { ModalsProvider } from "@mantine/modals";
import { Notifications } from "@mantine/notifications";
import { useMemo } from "react";
import type { UiState } from "./bridge/types";
import type { FirstListing } from "./store/firstListing";
import { IconCachesProvider } from "./icons/caches";
import { MenuHostProvider } from "./menu/MenuHostProvider";
import { PersistenceAlert, PrefsProvider, usePrefs } from "./prefs/PrefsProvider";
import { Shell } from "./shell/Shell";
import { buildTheme, cssVariablesResolver } from "./theme/theme";

interface FirstAnswers {
  firstState?: Promise<UiState>;
  firstListing?: Promise<FirstListing | null>;
}

function Themed({ firstState, firstListing }: FirstAnswers) {
  const { prefs } = usePrefs();
  const theme = useMemo(() => buildTheme(prefs.palette), [prefs.palette]);
  const resolver = useMemo(() => cssVariablesResolver(prefs.palette), [prefs.palette]);
  return (
    <MantineProvider
      theme={theme}
      cssVariablesResolver={resolver}
      defaultColorScheme="auto"
      forceColorScheme={prefs.theme === "auto" ? undefined : prefs.theme}
    >
      <Notifications position="bottom-right" limit={4} />
      <IconCachesProvider>
        <MenuHostProvider>
          <ModalsProvider>
            <PersistenceAlert />
            <Shell firstState={firstState} firstListing={firstListing} />
          </ModalsProvider>
        </MenuHostProvider>
      </IconCachesProvider>
    </MantineProvider>
  );
}

/** The window's interface; `firstState` is the init_state answer when the page asked for it before mounting,
 * `firstListing` the load of the first shown tab it started when that answered. */
export function App({ firstState, firstListing }: FirstAnswers) {
  return (
    <PrefsProvider>
      <Themed firstState={firstState} firstListing={firstListing} />
    </PrefsProvider>
  );
}
