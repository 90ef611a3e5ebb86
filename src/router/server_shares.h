#pragma once
/// The location "smb://server/": the shares of one SMB server as folders, read-only. Each share is listed
/// as "/" + its name, which the router turns into "smb://server/share"; opening such a share connects it
/// and goes on as its folder on this computer (`Router::open_share`). Nothing here can be changed, and
/// nothing reaches into a share: every writing operation answers unsupported, and so does listing a share.
/// Only a folder's listing may ask the user to sign in when the server refuses a guest: the names the
/// location field completes and the walks are listed as a guest, so that typing never raises a prompt.

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "vfs/vfs.h"

namespace router {

/// Whether a listing of shares may ask the user to sign in when the server refuses a guest.
enum class SharePrompt { ask, never };

/// The shares of one server as entries (name = the share's name, path anything), or why they could not be
/// listed. Blocking; with `SharePrompt::ask` it may wait as long as the user takes to answer the prompt.
using ShareLister =
    std::function<base::Result<std::vector<vfs::FileMeta>>(const std::string& server, SharePrompt prompt)>;

class ServerSharesFs final : public vfs::Vfs {
 public:
  ServerSharesFs(std::string server, ShareLister list_shares);

  bool writes_appear_on_shutdown() const override { return false; }
  /// Nothing: no writing, no previews, no terminal.
  vfs::Capabilities capabilities(const std::string& path) const override;
  /// "/": the server's shares, each as "/" + name, in the lister's order, asking the user to sign in when
  /// the server refuses a guest. Any other path: unsupported.
  base::Result<std::vector<vfs::FileMeta>> list_dir(const std::string& path) override;
  /// As `list_dir`, as a guest only.
  base::Result<std::vector<vfs::FileMeta>> list_dir_for_walk(const std::string& path) override;
  using vfs::Vfs::list_names;
  /// As `list_dir`, as a guest only, the entries `keep` takes.
  base::Result<std::vector<vfs::FileMeta>> list_names(const std::string& path, const NameFilter& keep) override;
  base::Result<std::string> home() override { return std::string("/"); }
  /// "/" has none; a share's parent is "/".
  base::Result<std::optional<std::string>> parent(const std::string& path) override;
  base::Result<std::string> resolve(const std::string& path) override { return path; }
  /// "/": a folder named after the server. A share: a folder of that name, not asked of the server.
  base::Result<vfs::FileMeta> stat(const std::string& path) override;
  base::Status create_dir(const std::string& path) override;
  base::Status create_file(const std::string& path, const std::optional<std::string>& template_path) override;
  base::Status delete_entry(const std::string& path, vfs::FolderDelete folders) override;
  base::Status rename(const std::string& from, const std::string& to) override;
  base::Status copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Status move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) override;
  base::Result<std::unique_ptr<vfs::ByteReader>> open_read(const std::string& path) override;
  base::Result<std::unique_ptr<vfs::ByteWriter>> open_write(const std::string& path) override;
  base::Result<std::uint64_t> file_metadata(const std::string& path) override;
  std::vector<vfs::Place> places() override { return {}; }

 private:
  base::Result<std::vector<vfs::FileMeta>> shares(const std::string& path, SharePrompt prompt);

  std::string server_;
  ShareLister list_shares_;
};

}  // namespace router
