import "@fontsource-variable/inter";
import "@mantine/core/styles.css";
import "@mantine/notifications/styles.css";
import "./styles.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import * as commands from "./bridge/commands";

// The first state is asked for at once, while the preferences still load: the back end builds it from the
// saved session or the folder given at start, not from anything the interface reads first.
const firstState = commands.initState();
firstState.catch(() => undefined);

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App firstState={firstState} />
  </StrictMode>,
);
