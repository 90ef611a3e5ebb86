import { MantineProvider } from "@mantine/core";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FtpForm } from "../src/connect/FtpForm";
import { NetworkDialog } from "../src/connect/NetworkDialog";
import { SshForm } from "../src/connect/SshForm";
import type { SavedServer } from "../src/servers/known";
import { ipc } from "./ipc";

afterEach(cleanup);

/** The field labelled `label`, with or without the required mark. */
const labelled = (label: string) => screen.getByLabelText(new RegExp(`^${label}( \\*)?$`));
const type = (label: string, value: string) => fireEvent.change(labelled(label), { target: { value } });

describe("the network folder dialog", () => {
  const open = () => {
    const onConnected = vi.fn();
    const onClose = vi.fn();
    render(
      <MantineProvider>
        <NetworkDialog opened initialAddress="" onClose={onClose} onConnected={onConnected} />
      </MantineProvider>,
    );
    return { onConnected, onClose };
  };

  it("connects the UNC path of an smb address with no drive, and opens the folder answered", async () => {
    ipc.on("windows_connect_network", () => "local:///run/user/0/gvfs/smb-share:server=srv,share=share/sub");
    const { onConnected, onClose } = open();
    expect(screen.queryByLabelText("Map to drive (optional)")).toBeNull();
    expect(screen.getByText("Plovik asks for a user name and password when the share needs them.")).toBeTruthy();
    type("Network folder", "smb://srv/share/sub");
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(onConnected).toHaveBeenCalledWith("local:///run/user/0/gvfs/smb-share:server=srv,share=share/sub"));
    expect(onClose).toHaveBeenCalled();
    expect(ipc.callsOf("windows_connect_network").map((call) => call.args)).toEqual([{ address: "\\\\srv\\share\\sub", drive: null }]);
  });

  it("refuses an address with a port before anything is sent, and shows the back end's refusal in red", async () => {
    ipc.on("windows_connect_network", () => {
      throw { kind: "unreachable", service: null, message: "Network folders need gvfs" };
    });
    open();
    type("Network folder", "smb://srv:445/share");
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    expect(screen.getByRole("alert").textContent).toContain("Enter an SMB address without credentials, a port, a query or a fragment.");
    expect(ipc.callsOf("windows_connect_network")).toEqual([]);
    type("Network folder", "\\\\srv\\share");
    fireEvent.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Network folders need gvfs"));
  });
});

describe("the SSH form", () => {
  const servers = { saved: [{ kind: "ssh", target: "anna@build", name: "Build" }], recent: [] };
  const open = (record: SavedServer | null = null) => {
    const onSaved = vi.fn();
    render(
      <MantineProvider>
        <SshForm
          record={record}
          search=""
          onSaved={onSaved}
          onConnect={vi.fn()}
          ssh={{ hosts: [], reading: false, failure: null }}
          servers={servers}
          reopen="start"
        />
      </MantineProvider>,
    );
    return onSaved;
  };

  it("refuses to save a target another saved server uses, and saves nothing", () => {
    const onSaved = open();
    type("Host or SSH alias", "build");
    type("Username", "anna");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByRole("alert").textContent).toBe("Couldn’t save server" + "A saved server already uses anna@build. Edit that server from its sidebar menu.");
    expect(onSaved).not.toHaveBeenCalled();
  });

  it("spreads a pasted address over the fields and opens Advanced", () => {
    open();
    fireEvent.paste(labelled("Host or SSH alias"), { clipboardData: { getData: () => "ssh://deploy@web1:2222/srv" } });
    expect((labelled("Host or SSH alias") as HTMLInputElement).value).toBe("web1");
    expect((screen.getByLabelText("Username") as HTMLInputElement).value).toBe("deploy");
    expect((screen.getByLabelText("Port") as HTMLInputElement).value).toBe("2222");
    expect((screen.getByLabelText("Starting folder") as HTMLInputElement).value).toBe("/srv");
  });

  it("keeps its own saved target when editing it", () => {
    const onSaved = open({ kind: "ssh", target: "anna@build", name: "Build" });
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(onSaved).toHaveBeenCalledWith({ kind: "ssh", target: "anna@build", name: "Build", startPath: "" }, false);
  });
});

describe("the FTP form", () => {
  it("sends the password to the back end only, and saves a record without it", async () => {
    ipc.on("ftp_save", () => ({ target: `ftp:${"a".repeat(64)}`, host: "ftp.example.com", port: 21, username: "me", security: "explicit", root: "" }));
    const onSaved = vi.fn();
    render(
      <MantineProvider>
        <FtpForm record={null} search="ftpes://me:pw@ftp.example.com" onSaved={onSaved} onConnect={vi.fn()} />
      </MantineProvider>,
    );
    expect(screen.getByText("Passwords in pasted URLs are ignored. Enter your password in the field above.")).toBeTruthy();
    const password = screen.getByLabelText("Password") as HTMLInputElement;
    expect([password.type, password.autocomplete]).toEqual(["password", "off"]);
    type("Password", "s3cret");
    fireEvent.click(screen.getByRole("button", { name: "Save and connect" }));
    await waitFor(() => expect(onSaved).toHaveBeenCalled());
    expect(ipc.callsOf("ftp_save").map((call) => call.args)).toEqual([
      { connection: { host: "ftp.example.com", port: 21, username: "me", security: "explicit", root: "" }, password: "s3cret" },
    ]);
    expect(onSaved).toHaveBeenCalledWith({ kind: "ftp", target: `ftp:${"a".repeat(64)}`, name: "ftp.example.com", startPath: "" }, true);
  });

  it("switches the port with the security while it holds the old default, and refuses a bad port locally", () => {
    render(
      <MantineProvider>
        <FtpForm record={null} search="" onSaved={vi.fn()} onConnect={vi.fn()} />
      </MantineProvider>,
    );
    fireEvent.click(screen.getByText("Implicit TLS (FTPS)"));
    expect((labelled("Port") as HTMLInputElement).value).toBe("990");
    type("Port", "0");
    fireEvent.click(screen.getByRole("button", { name: "Test Connection" }));
    expect(screen.getByRole("alert").textContent).toContain("FTP: enter a host, port from 1 to 65535");
    expect(ipc.callsOf("ftp_test")).toEqual([]);
  });
});
