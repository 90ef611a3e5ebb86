// The rows of the size tree ("Sizes"): check box, entry button, share bar, size and "Show in folder" per
// node, a closing row after each node's shown children, arrow keys among the rows and a row menu that acts
// on the selection when the row is part of it.

import { ActionIcon, Checkbox, Text } from "@mantine/core";
import { IconChevronDown, IconChevronRight, IconFolderSearch } from "@tabler/icons-react";
import { useEffect, useRef, type KeyboardEvent } from "react";
import { displayPath } from "../bridge/location";
import { FileGlyph } from "../icons/glyphs";
import { byteSize, countText } from "../listing/texts";
import { useMenuHost, type MenuRow } from "../menu/model";
import { INDENT_PX, shareText, treeKey, type NodeRow, type TreeKey, type UsageNode, type UsageRow } from "./usageTree";

const TREE_KEYS = new Set<string>(["ArrowDown", "ArrowUp", "Home", "End", "ArrowRight", "ArrowLeft"]);

export interface UsageTreeProps {
  rows: readonly UsageRow[];
  rootPath: string;
  selected: readonly string[];
  /** The selected nodes, for a menu opened on a selected row. */
  selectedNodes: readonly UsageNode[];
  expanded: ReadonlySet<string>;
  focused: string | null;
  canTrash: boolean;
  trashing: boolean;
  setExpanded(expanded: ReadonlySet<string>): void;
  setFocused(path: string): void;
  toggleSelected(node: UsageNode): void;
  trash(nodes: readonly UsageNode[]): void;
  reveal(folder: string, name: string | null): void;
}

export function UsageTreeView(props: UsageTreeProps) {
  const { rows, selected, expanded, focused, canTrash, trashing } = props;
  const menuHost = useMenuHost();
  const tree = useRef<HTMLDivElement>(null);
  const firstNode = rows.find((row): row is NodeRow => row.kind === "node");
  const stop = focused !== null && rows.some((row) => row.kind === "node" && row.node.path === focused) ? focused : (firstNode?.node.path ?? null);

  // The focused row's button takes the keyboard focus when the keys moved it.
  const keyed = useRef(false);
  useEffect(() => {
    if (!keyed.current || stop === null) return;
    keyed.current = false;
    tree.current?.querySelector<HTMLElement>(`[data-usage-path="${CSS.escape(stop)}"]`)?.focus();
  }, [stop, rows]);

  const onKeyDown = (event: KeyboardEvent) => {
    if (!TREE_KEYS.has(event.key)) return;
    event.preventDefault();
    const moved = treeKey(rows, stop, event.key as TreeKey, expanded);
    if (moved.expanded !== expanded) props.setExpanded(moved.expanded);
    if (moved.focus !== null) {
      keyed.current = true;
      props.setFocused(moved.focus);
    }
  };

  const revealNode = (row: NodeRow) =>
    row.node.is_dir ? props.reveal(row.node.path, null) : props.reveal(row.ancestors.at(-1) ?? props.rootPath, row.node.name);

  const menu = (row: NodeRow): MenuRow[] => {
    const nodes = selected.includes(row.node.path) ? props.selectedNodes : [row.node];
    return [
      {
        label: nodes.length > 1 ? `Move ${nodes.length} items to Trash` : "Move to Trash",
        danger: true,
        disabled: !canTrash || trashing,
        onClick: () => props.trash(nodes),
      },
      { type: "separator" },
      { label: "Show in folder", onClick: () => revealNode(row) },
    ];
  };

  const nodeRow = (row: NodeRow) => {
    const { node } = row;
    const underSelected = row.ancestors.some((path) => selected.includes(path));
    const open = node.is_dir && expanded.has(node.path);
    const activate = () => {
      props.setFocused(node.path);
      if (node.is_dir) {
        props.setExpanded(open ? new Set([...expanded].filter((path) => path !== node.path)) : new Set([...expanded, node.path]));
      } else if (canTrash && !underSelected) {
        props.toggleSelected(node);
      }
    };
    return (
      <div
        key={node.path}
        role="treeitem"
        aria-level={row.depth + 1}
        aria-expanded={node.is_dir ? open : undefined}
        aria-selected={selected.includes(node.path)}
        className="usage-row"
        style={{ paddingLeft: row.depth * INDENT_PX }}
        onContextMenu={(event) => {
          event.preventDefault();
          menuHost.open({ x: event.clientX, y: event.clientY, label: `${node.name} menu`, items: menu(row) });
        }}
      >
        {canTrash && (
          <Checkbox
            size="xs"
            aria-label={`Select ${node.name}`}
            checked={underSelected || selected.includes(node.path)}
            disabled={underSelected}
            onChange={() => props.toggleSelected(node)}
          />
        )}
        <button
          type="button"
          className="usage-row__entry"
          title={displayPath(node.path)}
          data-usage-path={node.path}
          tabIndex={node.path === stop ? 0 : -1}
          onClick={activate}
          onFocus={() => props.setFocused(node.path)}
        >
          <span className="usage-row__chevron">{node.is_dir && (open ? <IconChevronDown size={14} /> : <IconChevronRight size={14} />)}</span>
          <span className="usage-row__dot" style={{ background: `var(--mantine-color-${row.colour}-6)` }} />
          <FileGlyph entry={node} size={18} />
          <span className="usage-row__name">{node.name}</span>
          {node.is_dir && <span className="usage-row__items">{countText(node.items, "item")}</span>}
        </button>
        <span className="usage-row__share">
          <span className="usage-row__bar" style={{ width: `${Math.min(100, row.share)}%`, background: `var(--mantine-color-${row.colour}-5)` }} />
        </span>
        <Text size="xs" className="usage-row__percent">{`${shareText(row.share)}%`}</Text>
        <Text size="xs" className="usage-row__size">{byteSize(node.bytes)}</Text>
        <ActionIcon variant="subtle" size="sm" aria-label={`Show ${node.name} in folder`} title="Show in folder" onClick={() => revealNode(row)}>
          <IconFolderSearch size={14} />
        </ActionIcon>
      </div>
    );
  };

  return (
    <div role="tree" aria-label="Sizes" className="usage-tree" ref={tree} onKeyDown={onKeyDown}>
      {rows.map((row) =>
        row.kind === "node" ? (
          nodeRow(row)
        ) : (
          <div key={`closing:${row.of}`} role="none" className="usage-row usage-row--closing" style={{ paddingLeft: row.depth * INDENT_PX + 24 }}>
            <Text size="xs" c="dimmed">{row.text}</Text>
          </div>
        ),
      )}
    </div>
  );
}
