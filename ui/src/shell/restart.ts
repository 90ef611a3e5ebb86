// The page loaded again after its web process ended carries a mark in its address, so the window can say
// that the view was restarted.

export const RESTART_MARK = "#restarted";
export const RESTART_NOTICE = {
  title: "The view was restarted",
  message: "It stopped unexpectedly; your panes and tabs are back as they were.",
};

/** Whether this page is such a restart. The mark is taken off, so a later reload says nothing. */
export function takeRestartMark(location: Location = window.location, history: History = window.history): boolean {
  if (location.hash !== RESTART_MARK) return false;
  history.replaceState(history.state, "", location.pathname + location.search);
  return true;
}
