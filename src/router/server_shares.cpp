/*
 * Answers the listing calls for one SMB server through a single helper, which checks the path,
 * calls the lister given at construction and rewrites the path of each row. The listing methods
 * differ in whether that lister may prompt, and in the name filter. Parent and stat work from the
 * path text alone, without calling the lister.
 */
#include "router/server_shares.h"

#include <utility>

namespace router {

ServerSharesFs::ServerSharesFs(std::string server, ShareLister list_shares)
    : server_(std::move(server)), list_shares_(std::move(list_shares)) {}

vfs::Capabilities ServerSharesFs::capabilities(const std::string&) const { return {}; }

base::Result<std::vector<vfs::FileMeta>> ServerSharesFs::shares(const std::string& path, SharePrompt prompt) {
  // The comparison is exact, so "" and "/docs" are both refused. The lister is tested too, because
  // calling an empty std::function throws.
  if (path != "/" || !list_shares_) return base::fail(unsupported_error());
  auto shares = list_shares_(server_, prompt);
  if (!shares) return base::fail(std::move(shares.error()));
  // Replaces whatever path the lister filled in: a share named "docs" gets "/docs".
  for (vfs::FileMeta& share : *shares) share.path = "/" + share.name;
  return std::move(*shares);
}

base::Result<std::vector<vfs::FileMeta>> ServerSharesFs::list_dir(const std::string& path) {
  return shares(path, SharePrompt::ask);
}

base::Result<std::vector<vfs::FileMeta>> ServerSharesFs::list_dir_for_walk(const std::string& path) {
  return shares(path, SharePrompt::never);
}

base::Result<std::vector<vfs::FileMeta>> ServerSharesFs::list_names(const std::string& path, const NameFilter& keep) {
  auto entries = shares(path, SharePrompt::never);
  // A failure leaves here before the result is dereferenced below; without a filter, every share
  // is kept.
  if (!entries || !keep) return entries;
  std::erase_if(*entries, [&keep](const vfs::FileMeta& entry) { return !keep(entry); });
  return entries;
}

base::Result<std::optional<std::string>> ServerSharesFs::parent(const std::string& path) {
  // An empty optional is a success meaning "no parent", distinct from a failure.
  if (path == "/") return std::optional<std::string>();
  return std::optional<std::string>("/");
}

base::Result<vfs::FileMeta> ServerSharesFs::stat(const std::string& path) {
  vfs::FileMeta entry;
  // For "/docs" the slash is at 0, so the name starts at 1: "docs". Without a slash, npos + 1
  // wraps to 0 and the whole text is the name.
  entry.name = path == "/" ? server_ : path.substr(path.rfind('/') + 1);
  entry.path = path;
  entry.is_dir = true;
  return entry;
}

base::Status ServerSharesFs::create_dir(const std::string&) { return base::fail(unsupported_error()); }
base::Status ServerSharesFs::create_file(const std::string&, const std::optional<std::string>&) {
  return base::fail(unsupported_error());
}
base::Status ServerSharesFs::delete_entry(const std::string&, vfs::FolderDelete) {
  return base::fail(unsupported_error());
}
base::Status ServerSharesFs::rename(const std::string&, const std::string&) { return base::fail(unsupported_error()); }
base::Status ServerSharesFs::copy_within(const std::string&, const std::string&, vfs::OperationControl&) {
  return base::fail(unsupported_error());
}
base::Status ServerSharesFs::move_within(const std::string&, const std::string&, vfs::OperationControl&) {
  return base::fail(unsupported_error());
}
base::Result<std::unique_ptr<vfs::ByteReader>> ServerSharesFs::open_read(const std::string&) {
  return base::fail(unsupported_error());
}
base::Result<std::unique_ptr<vfs::ByteWriter>> ServerSharesFs::open_write(const std::string&) {
  return base::fail(unsupported_error());
}
// Fails even for a path that stat answers.
base::Result<std::uint64_t> ServerSharesFs::file_metadata(const std::string&) {
  return base::fail(unsupported_error());
}

}  // namespace router
