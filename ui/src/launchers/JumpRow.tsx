// One row of the jump dialog: the folder's host, parent and name parts with their matches highlighted, and
// on the active row the button that forgets the folder.

import { Tooltip } from "@mantine/core";
import { IconCornerDownLeft, IconDeviceDesktop, IconFolder, IconServer, IconX } from "@tabler/icons-react";
import { MarkedRanges } from "./Launcher";
import { jumpRowParts, LOCAL, type JumpGroup, type JumpResult } from "./jumpModel";

export const LIST_ID = "jump-dialog-list";

export function GroupIcon({ group }: { group: JumpGroup }) {
  return group.scope === LOCAL ? <IconDeviceDesktop size={14} aria-hidden /> : <IconServer size={14} aria-hidden />;
}

export function JumpRow(props: { result: JumpResult; index: number; active: boolean; onHover(): void; onOpen(): void; onForget(): void }) {
  const { result, index, active } = props;
  const parts = jumpRowParts(result);
  return (
    <div
      id={`${LIST_ID}-${index}`}
      data-row={index}
      role="option"
      aria-selected={active}
      aria-label={parts.full}
      title={parts.full}
      className={`launcher__row jump__row${active ? " launcher__row--active" : ""}`}
      style={{ animationDelay: `${14 * Math.min(index, 10)}ms` }}
      onMouseMove={() => !active && props.onHover()}
      onMouseDown={(event) => event.preventDefault()}
      onClick={props.onOpen}
    >
      <span className="launcher__icon" aria-hidden>
        {parts.host ? <IconServer size={16} /> : <IconFolder size={16} />}
      </span>
      <span className="jump__path">
        <span className="jump__path-inner">
          {parts.host && (
            <span className="jump__host">
              <MarkedRanges text={parts.host.text} ranges={parts.host.ranges} />
            </span>
          )}
          <span className="jump__parent">
            <MarkedRanges text={parts.parent.text} ranges={parts.parent.ranges} />
          </span>
          <span className="jump__name">
            <MarkedRanges text={parts.name.text} ranges={parts.name.ranges} />
          </span>
        </span>
      </span>
      {active && (
        <>
          <Tooltip label="Forget this folder (Shift+Delete)" openDelay={500}>
            <button
              type="button"
              className="jump__forget"
              aria-label={`Forget ${parts.full}`}
              onClick={(event) => {
                event.stopPropagation();
                props.onForget();
              }}
            >
              <IconX size={14} />
            </button>
          </Tooltip>
          <IconCornerDownLeft size={14} className="launcher__enter" aria-hidden />
        </>
      )}
    </div>
  );
}
