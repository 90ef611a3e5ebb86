// The local day the view's texts and date filters count from, as the local midnight starting it.
// It changes only when the calendar day does, so rows that show dates keep their memoisation.

import { useEffect, useState } from "react";
import { localMidnight } from "../listing/quickFilters";

/** Today's local midnight; renewed just after the next midnight and whenever the window gains focus. */
export function useToday(): number {
  const [day, setDay] = useState(() => localMidnight(Date.now()));
  useEffect(() => {
    const renew = () => setDay(localMidnight(Date.now()));
    const next = new Date(day);
    next.setDate(next.getDate() + 1);
    const timer = setTimeout(renew, next.getTime() - Date.now() + 50);
    window.addEventListener("focus", renew);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("focus", renew);
    };
  }, [day]);
  return day;
}
