// What the server dialog's start page shows for a typed text: the matching recent and saved servers, the
// preferred one, the kind of address typed, and the offer to connect directly to a new SSH host.

import {
  addressKind,
  findServer,
  isNewSshHost,
  parseSshAddress,
  pickerEntries,
  validSshHost,
  type AddressKind,
  type PickerEntry,
  type SshConfigHost,
} from "./addresses";
import { startFolder, type ServersPref } from "./known";
import { sshTarget } from "./forms";

export interface DirectChoice {
  /** "Connect directly to <text>" */
  label: string;
  /** "SSH / SFTP", or with the ssh configuration's host of that alias. */
  line: string;
  /** Where choosing it goes; null when the typed text is not a valid SSH host. */
  location: string | null;
}

export interface StartPage {
  results: PickerEntry[];
  preferred: PickerEntry | null;
  kind: AddressKind | null;
  direct: DirectChoice | null;
  /** The line shown when nothing else is. */
  emptyText: string | null;
  /** Whether any server exists at all. */
  anyServers: boolean;
}

export const DIRECT_TOOLTIP = "Connect with your SSH config, keys and ssh-agent. Password prompts aren’t supported.";

function directChoice(text: string, hosts: readonly SshConfigHost[], known: readonly PickerEntry[]): DirectChoice | null {
  const typed = text.trim();
  if (typed === "" || !isNewSshHost(typed, known)) return null;
  const host = hosts.find((candidate) => candidate.alias === typed);
  const line = host ? `SSH / SFTP · SSH config host · ${host.user}@${host.host}${host.port !== 22 ? `:${host.port}` : ""}` : "SSH / SFTP";
  const address = parseSshAddress(typed);
  const target = sshTarget(address);
  return {
    label: `Connect directly to ${typed}`,
    line,
    location: validSshHost(target) ? startFolder(target, address.startPath) : null,
  };
}

export function startPage(text: string, servers: ServersPref, hosts: readonly SshConfigHost[], reopen: "last" | "start"): StartPage {
  const all = pickerEntries(servers, hosts, reopen).filter((entry) => entry.group !== "SSH config");
  const typed = text.trim().toLowerCase();
  const results = all.filter(
    (entry) => entry.name.toLowerCase().includes(typed) || entry.target.toLowerCase().includes(typed) || entry.detail.toLowerCase().includes(typed),
  );
  const kind = addressKind(text.trim());
  const direct = directChoice(text, hosts, all);
  const anyServers = all.length > 0;
  const emptyText = results.length === 0 && kind === null && direct === null ? (anyServers ? "No saved or recent server matches." : "No servers yet.") : null;
  return { results, preferred: findServer(text, results), kind, direct, emptyText, anyServers };
}
