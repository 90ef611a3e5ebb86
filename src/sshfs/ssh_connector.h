#pragma once
/// The SSH steps of the router's server connectors: the user's ssh configuration entry of a host text, an
/// SFTP session over the system ssh, and its close.

#include <memory>
#include <stop_token>
#include <string>
#include <utility>

#include "base/result.h"
#include "vfs/connectors.h"

namespace sshfs {

/// `ssh_config::find_host` in the router's record.
base::Result<vfs::SshHostEntry> find_ssh_host(const std::string& host);

/// `connect` for the entry (bounded by its 20 s start limit).
base::Result<std::shared_ptr<vfs::SshSession>> connect_ssh(const vfs::SshHostEntry& entry, std::stop_token cancel);

/// `close_session` of an SFTP location; other sessions are dropped.
void close_ssh(std::shared_ptr<vfs::SshSession> session);

/// Server connectors with the SSH steps above; other kinds keep the refusing defaults.
class SshConnectors : public vfs::ServerConnectors {
 public:
  base::Result<vfs::SshHostEntry> find_ssh_host(const std::string& host) override {
    return sshfs::find_ssh_host(host);
  }
  base::Result<std::shared_ptr<vfs::SshSession>> connect_ssh(const vfs::SshHostEntry& entry,
                                                                std::stop_token cancel) override {
    return sshfs::connect_ssh(entry, std::move(cancel));
  }
  void close_ssh(std::shared_ptr<vfs::SshSession> session) override { sshfs::close_ssh(std::move(session)); }
};

}  // namespace sshfs
