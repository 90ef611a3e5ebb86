// Menu entries that are radio choices. Mantine's Menu gives every entry the role "menuitem" after the
// caller's props, so the role is set by the element the entry renders as.

import { forwardRef, type ComponentPropsWithoutRef } from "react";

type ButtonProps = ComponentPropsWithoutRef<"button">;

/** Renders a menu entry as a button with the role "menuitemradio". */
export const RadioItemButton = forwardRef<HTMLButtonElement, ButtonProps>(function RadioItemButton(props, ref) {
  return <button {...props} ref={ref} role="menuitemradio" />;
});
