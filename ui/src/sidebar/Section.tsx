// One sidebar section: a title that collapses and expands it (kept in the "collapsed" preference), an
// optional control beside the title, and its body.

import { UnstyledButton } from "@mantine/core";
import { IconChevronDown, IconChevronRight } from "@tabler/icons-react";
import type { ReactNode } from "react";
import { usePrefs } from "../prefs/PrefsProvider";

export type SectionId = "places" | "locations" | "folders";

export function Section(props: { id: SectionId; title: string; control?: ReactNode; className?: string; children: ReactNode }) {
  const { prefs, setPrefs } = usePrefs();
  const collapsed = prefs.collapsed.includes(props.id);
  const toggle = () =>
    setPrefs((current) => ({
      collapsed: current.collapsed.includes(props.id)
        ? current.collapsed.filter((id) => id !== props.id)
        : [...current.collapsed, props.id],
    }));
  return (
    <section className={`sidebar__section sidebar__section--${props.id} ${props.className ?? ""}`} data-section={props.id} aria-label={props.title}>
      <div className="sidebar__header">
        <UnstyledButton className="sidebar__title" aria-expanded={!collapsed} onClick={toggle}>
          {collapsed ? <IconChevronRight size={12} /> : <IconChevronDown size={12} />}
          {props.title}
        </UnstyledButton>
        {!collapsed && props.control}
      </div>
      {!collapsed && props.children}
    </section>
  );
}
