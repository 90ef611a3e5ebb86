import "@fontsource-variable/inter";
import "@mantine/core/styles.css";
import "@mantine/notifications/styles.css";
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import * as commands from "./bridge/commands";
import { startFirstListing } from "./store/firstListing";

// The first state is asked for at once, while the preferences still load: the back end builds it from the
// saved session or the folder given at start, not from anything the interface reads first.
const firstState = commands.initState();
firstState.catch(() => undefined);
// The first shown folder's listing is asked for the moment that state answers, not once the frame is up.
const firstListing = firstState.then(startFirstListing, () => null);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App firstState={firstState} firstListing={firstListing} />
  </StrictMode>,
);
