#include "sshfs/ssh_connector.h"

#include "sshfs/sftp_fs.h"
#include "sshfs/ssh_config.h"

namespace sshfs {

base::Result<vfs::SshHostEntry> find_ssh_host(const std::string& host) {
  auto found = ssh_config::find_host(host);
  if (!found) return base::fail(found.error());
  return vfs::SshHostEntry{found->alias, found->host, found->port, found->user, found->identity_file};
}

base::Result<std::shared_ptr<vfs::SshSession>> connect_ssh(const vfs::SshHostEntry& entry, std::stop_token) {
  // The attempt is bounded by the session's own start limit; the router drops a result it no longer wants.
  auto location = connect(ssh_config::SshConfigHost{entry.alias, entry.host, entry.user, entry.port, entry.identity_file});
  if (!location) return base::fail(location.error());
  return std::shared_ptr<vfs::SshSession>(std::move(*location));
}

void close_ssh(std::shared_ptr<vfs::SshSession> session) {
  if (auto* location = dynamic_cast<SftpFs*>(session.get())) close_session(*location);
}

}  // namespace sshfs
