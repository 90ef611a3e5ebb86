// A private OpenSSH server on a loopback port for the suites that reach an SFTP host: a throwaway host key
// and user key (never a password), the served folder "root", and a "bin" folder whose "ssh" runs the real
// one with the suite's client configuration. ssh reads ~/.ssh/config from the password database, not from
// $HOME, so the program's HOME alone cannot point its ssh at the configuration: the wrapper first on the
// program's PATH does.
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { descendants, freePort, stopPids } from "./harness.mjs";

/** The ssh alias of the server, with its key and known_hosts file. */
export const SSH_HOST = "testhost";

function writeKeysAndConfig(folder, port, extraConfig) {
  for (const key of ["host_key", "client_key"]) {
    execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", path.join(folder, key)]);
  }
  fs.copyFileSync(path.join(folder, "client_key.pub"), path.join(folder, "authorized_keys"));
  fs.writeFileSync(path.join(folder, "known_hosts"), "");
  fs.mkdirSync(path.join(folder, "root"));
  fs.mkdirSync(path.join(folder, "bin"));
  fs.writeFileSync(
    path.join(folder, "sshd_config"),
    [
      "ListenAddress 127.0.0.1",
      `Port ${port}`,
      `HostKey ${folder}/host_key`,
      `PidFile ${folder}/sshd.pid`,
      `AuthorizedKeysFile ${folder}/authorized_keys`,
      "PasswordAuthentication no",
      "KbdInteractiveAuthentication no",
      "UsePAM no",
      "StrictModes no",
      "PermitRootLogin prohibit-password",
      `Subsystem sftp /usr/lib/openssh/sftp-server -d ${folder}/root`,
      "",
    ].join("\n"),
  );
  fs.writeFileSync(
    path.join(folder, "ssh_config"),
    [
      `Host ${SSH_HOST}`,
      "  HostName 127.0.0.1",
      `  Port ${port}`,
      `  User ${os.userInfo().username}`,
      `  IdentityFile ${folder}/client_key`,
      "  IdentitiesOnly yes",
      `  UserKnownHostsFile ${folder}/known_hosts`,
      "  BatchMode yes",
      ...extraConfig,
      "",
    ].join("\n"),
  );
  const wrapper = path.join(folder, "bin", "ssh");
  fs.writeFileSync(wrapper, `#!/bin/sh\nexec /usr/bin/ssh -F ${folder}/ssh_config "$@"\n`);
  fs.chmodSync(wrapper, 0o700);
}

/**
 * Starts sshd in the foreground and waits for its "Server listening" line (30 s at most). Fills `server`:
 * folder, port, pid, and failure (null when it listens). `extraConfig`: more lines of the client
 * configuration, for further hosts.
 */
export async function startSshd(server, extraConfig = []) {
  server.folder = fs.mkdtempSync(path.join(process.env.TMPDIR || os.tmpdir(), "plovik-e2e-sshd."));
  server.port = await freePort();
  server.pid = null;
  server.failure = null;
  writeKeysAndConfig(server.folder, server.port, extraConfig);
  if (process.getuid?.() === 0) fs.mkdirSync("/run/sshd", { recursive: true });
  await listen(server);
}

/** Runs sshd of `server`'s folder on its port and waits for it to listen; sets pid and failure. */
async function listen(server) {
  server.failure = null;
  const config = path.join(server.folder, "sshd_config");
  execFileSync("/usr/sbin/sshd", ["-t", "-f", config]);
  const child = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", config], { stdio: ["ignore", "ignore", "pipe"] });
  server.pid = child.pid;
  let seen = "";
  const listening = await new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), 30000);
    child.stderr.on("data", (data) => {
      seen += data;
      if (seen.includes("Server listening on")) {
        clearTimeout(timer);
        resolve(true);
      }
    });
    child.on("exit", () => {
      clearTimeout(timer);
      resolve(false);
    });
  });
  // Keep draining its log so that the server never blocks on a full pipe.
  child.stderr.resume();
  if (!listening) server.failure = `sshd did not start: ${seen.slice(-400)}`;
}

/**
 * Kills the server as a crash would: its listener and every session under it at once (SIGKILL), so each
 * client's connection breaks; then, once `between` has run, starts it again on the same port with the same
 * keys. Only the processes under the server's own pid are ended.
 */
export async function crashAndRestartSshd(server, between = async () => undefined) {
  const pids = [...descendants(server.pid), server.pid];
  for (const pid of pids) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // Already gone.
    }
  }
  await stopPids(pids);
  server.pid = null;
  await between();
  await listen(server);
}

export async function stopSshd(server) {
  if (server.pid) await stopPids([server.pid]);
  if (server.folder) fs.rmSync(server.folder, { recursive: true, force: true });
}

/** The launch options that point the program's ssh at the server: its PATH and its ~/.ssh/config. */
export function sshLaunchOptions(server, prepare) {
  return {
    env: { PATH: `${server.folder}/bin:${process.env.PATH}` },
    prepare: async (dirs) => {
      // The configuration also sits where the program's HOME says, for anything that reads it there.
      fs.mkdirSync(path.join(dirs.home, ".ssh"), { recursive: true, mode: 0o700 });
      fs.copyFileSync(path.join(server.folder, "ssh_config"), path.join(dirs.home, ".ssh", "config"));
      await prepare?.(dirs);
    },
  };
}
