/*
 * Lists an SMB server's shares as folder entries, first as a guest and then, when the server
 * refuses, with the credentials the user gives. Each attempt runs the blocking enumeration on the
 * pool and races it against a timer, so the caller gets either the result or a timeout error
 * naming the server. A successful answer is filtered and sorted into entries whose paths open the
 * shares.
 */
#include "volumes/shares.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/unicode.h"
#include "runtime/race.h"
#include "runtime/timer.h"

namespace volumes {

namespace {

bool is_administrative(std::string_view name) {
  std::string lower = base::ascii_lower(name);
  if (lower == "admin$" || lower == "ipc$") return true;
  // Drive shares are exactly one letter and "$", so "C$" is dropped while "data$" or "cd$" stays.
  return lower.size() == 2 && lower[1] == '$' && lower[0] >= 'a' && lower[0] <= 'z';
}

std::string failure_message(std::string_view server, std::string_view reason) {
  return "cannot list the shared folders of " + std::string(server) + ": " + std::string(reason);
}

/// One enumeration on `pool`, waited for at most `kShareListTime`; the failure named for the server.
base::Result<std::vector<os::SmbShare>> enumerate_within(runtime::ElasticPool& pool, const std::string& server,
                                                         const ShareEnumeration& enumerate,
                                                         std::shared_ptr<const os::SmbCredentials> credentials) {
  std::stop_source deadline;
  runtime::Timer timer = runtime::Timer::after(kShareListTime, [&deadline] { deadline.request_stop(); });
  // The job holds copies of the function, the server name and the credentials, because it may
  // still be running after this call has returned with a timeout.
  std::optional<base::Result<std::vector<os::SmbShare>>> answer = runtime::race(
      pool, deadline.get_token(),
      [enumerate, server, credentials = std::move(credentials)] { return enumerate(server, credentials.get()); });
  timer.cancel();
  if (!answer) {
    return base::fail(base::ErrorKind::unreachable,
                      failure_message(server, "Connection timed out (os error 110)"));
  }
  if (!*answer) return base::fail(answer->error().kind, failure_message(server, answer->error().message));
  return std::move(*answer);
}

}  // namespace

ShareEnumeration system_share_enumeration() {
  return [](const std::string& server, const os::SmbCredentials* credentials) {
    return os::enumerate_smb_shares(server, kShareStepTime, credentials);
  };
}

std::vector<vfs::FileMeta> share_entries(std::string_view server, const std::vector<os::SmbShare>& shares) {
  std::vector<vfs::FileMeta> entries;
  for (const os::SmbShare& share : shares) {
    if (share.kind != os::SmbShareKind::disk || share.name.empty() || is_administrative(share.name)) continue;
    // The explicit length 2 keeps the NUL in the searched set; built from the bare literal, the
    // view would end before it and only "/" would be found.
    if (!base::is_valid_utf8(share.name) || share.name.find_first_of(std::string_view("/\0", 2)) != std::string::npos) {
      continue;
    }
    vfs::FileMeta entry;
    entry.name = share.name;
    entry.path = "smb://" + std::string(server) + "/" + share.name;
    entry.is_dir = true;
    entries.push_back(std::move(entry));
  }
  std::sort(entries.begin(), entries.end(), [](const vfs::FileMeta& a, const vfs::FileMeta& b) {
    std::string lower_a = base::ascii_lower(a.name);
    std::string lower_b = base::ascii_lower(b.name);
    // Names equal apart from letter case fall back to their bytes, so "Data" comes before "data"
    // whatever order the server sent them in.
    return lower_a != lower_b ? lower_a < lower_b : a.name < b.name;
  });
  return entries;
}

base::Result<std::vector<vfs::FileMeta>> list_server_shares(runtime::ElasticPool& pool, const std::string& server,
                                                            const ShareSignIn& sign_in,
                                                            const ShareEnumeration& enumerate) {
  auto shares = enumerate_within(pool, server, enumerate, nullptr);
  bool refused_before = false;
  // Only a permission refusal leads to a prompt; a timeout or another error ends the loop and is
  // returned. The first prompt gets false, since just the guest was refused, and later ones get
  // true. Every attempt starts its own timer, which is why the time spent at the prompt is not
  // counted.
  while (!shares && shares.error().kind == base::ErrorKind::permission && sign_in) {
    std::optional<os::SmbCredentials> credentials = sign_in(server, refused_before);
    // `shares` still holds the last refusal here, and that becomes the answer.
    if (!credentials) break;
    shares = enumerate_within(pool, server, enumerate, std::make_shared<const os::SmbCredentials>(std::move(*credentials)));
    refused_before = true;
  }
  if (!shares) return base::fail(std::move(shares.error()));
  return share_entries(server, *shares);
}

}  // namespace volumes
