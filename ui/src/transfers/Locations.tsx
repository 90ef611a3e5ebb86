import { locationsLine } from "./live";

/** "From: …" and "To: …" of an operation, each cut after two lines; the full source list is the tooltip. */
export function Locations({ sources, destination }: { sources: string[] | undefined; destination: string }) {
  const line = locationsLine(sources, destination);
  return (
    <div className="transfers__locations">
      <div title={line.fromTooltip}>{line.from}</div>
      <div>{line.to}</div>
    </div>
  );
}
