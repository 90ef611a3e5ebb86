// A plain menu host for tests: it shows the open request's rows as menu items (submenus inline, pending
// rows once they arrive), so a test can choose rows by their role and name. It may sit outside the
// window's providers, so it leaves the request's header out.

import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { MenuHostContext, type MenuHost, type MenuItem, type MenuRequest, type MenuRow } from "../src/menu/model";

function Rows({ rows, close }: { rows: MenuRequest["items"]; close(): void }) {
  const [shown, setShown] = useState<readonly MenuRow[] | null>(Array.isArray(rows) ? rows : null);
  useEffect(() => {
    if (Array.isArray(rows)) return;
    let live = true;
    (rows as Promise<readonly MenuRow[]>).then(
      (answer) => live && setShown(answer),
      () => live && setShown([{ label: "Not available", disabled: true }]),
    );
    return () => {
      live = false;
    };
  }, [rows]);
  if (shown === null) return <div role="menuitem" aria-disabled="true">Loading…</div>;
  return (
    <>
      {shown
        .filter((row): row is MenuItem => !!row)
        .map((row, index) => {
          if (row.type === "separator") return <hr key={index} />;
          if (row.type === "label") return <div key={index}>{row.label}</div>;
          if (row.type === "submenu") {
            return (
              <div key={index} role="group" aria-label={row.label} aria-disabled={row.disabled || undefined} data-hint={row.hint}>
                {row.items && <Rows rows={row.items} close={close} />}
              </div>
            );
          }
          const role = row.radio ? "menuitemradio" : row.checked !== undefined ? "menuitemcheckbox" : "menuitem";
          return (
            <button
              key={index}
              type="button"
              role={role}
              aria-checked={row.checked === undefined ? undefined : row.checked}
              aria-disabled={row.disabled || undefined}
              data-shortcut={row.shortcut}
              onClick={() => {
                if (row.disabled) return;
                close();
                row.onClick?.({ newTab: false });
              }}
            >
              {row.label}
            </button>
          );
        })}
    </>
  );
}

export function TestMenuHost({ children, onRequest }: { children: ReactNode; onRequest?(request: MenuRequest): void }) {
  const [request, setRequest] = useState<{ shown: MenuRequest; serial: number } | null>(null);
  const held = useRef<MenuRequest | null>(null);
  const serial = useRef(0);
  const host = useMemo<MenuHost>(() => {
    const set = (next: MenuRequest | null) => {
      const before = held.current;
      held.current = next;
      setRequest(next && { shown: next, serial: ++serial.current });
      if (before && before !== next) before.onClose?.();
      if (next) onRequest?.(next);
    };
    return {
      open: (next) => set(next),
      close: () => set(null),
      openOwner: () => held.current?.owner ?? null,
      toggle: (next) => set(next.owner !== undefined && held.current?.owner === next.owner ? null : next),
    };
  }, [onRequest]);
  return (
    <MenuHostContext.Provider value={host}>
      {children}
      {request && (
        <div key={request.serial} role="menu" aria-label={request.shown.label}>
          <Rows rows={request.shown.items} close={() => host.close()} />
        </div>
      )}
    </MenuHostContext.Provider>
  );
}

/** The window with a test menu host. */
export function withMenus(node: ReactNode) {
  return <TestMenuHost>{node}</TestMenuHost>;
}
