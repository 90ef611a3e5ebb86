/*
 * Answers the questions about trash paths that text alone can settle, and refuses operations that
 * would create or change something inside the trash. An item's id travels as a single
 * percent-encoded path component; the naming functions decode it, take its last component and
 * convert that for display only at the end. Each refusal has kind unsupported and a fixed text
 * that tells the user what to do instead or why it cannot be done. No state is kept here.
 */
#include "vfs/recycle_bin_fs.h"

#include "base/unicode.h"
#include "base/percent_encoding.h"

namespace vfs {
namespace {

base::Error refusal(std::string_view text) { return base::Error{base::ErrorKind::unsupported, std::string(text)}; }

}  // namespace

// Slashes are encoded too, so a whole absolute path fits in one component: "/t/a b" becomes
// "%2Ft%2Fa%20b".
std::string percent_encode(std::string_view bytes) { return base::percent_encode(bytes, base::Slashes::encoded); }

// The dereference relies on decoding not failing when bad escapes are kept.
std::string percent_decode(std::string_view text) { return *base::percent_decode(text, base::BadEscapes::kept); }

std::string recycle_item_path(std::string_view id) { return "/" + percent_encode(id); }

Capabilities RecycleBinFs::capabilities(const std::string&) const {
  Capabilities capabilities;
  capabilities.write = true;
  capabilities.trash = true;
  capabilities.restore_trash = true;
  return capabilities;
}

base::Result<std::string> RecycleBinFs::join(const std::string&, const std::string&) const {
  return base::fail(refusal(kNothingCanBeCreated));
}

// Decoding comes before the search for the last slash, because the slashes of the id are encoded
// in the path. "/%2Ft%2Ffiles%2Fa.txt" decodes to "/t/files/a.txt", whose last slash is at index
// 8, giving "a.txt". The name keeps its raw bytes, even when they are not UTF-8.
base::Result<std::string> RecycleBinFs::file_name(const std::string& path) const {
  std::string_view rest(path);
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  std::string id = percent_decode(rest);
  std::size_t slash = id.rfind('/');
  std::string name = slash == std::string::npos ? id : id.substr(slash + 1);
  // Reached for "/" itself and for an id that ends in a slash.
  if (name.empty()) return base::fail(base::ErrorKind::invalid_input, path + " has no name");
  return name;
}

// The top is handled first, since file_name fails for it.
std::string RecycleBinFs::display_name(const std::string& path) const {
  if (path == "/") return std::string(kRecycleBinName);
  auto name = file_name(path);
  return name ? base::to_display_utf8(*name) : std::string();
}

std::vector<Crumb> RecycleBinFs::breadcrumbs(const std::string& path) const {
  std::vector<Crumb> trail{Crumb{std::string(kRecycleBinName), "/"}};
  // The crumb keeps the encoded path, so it still addresses the item when the shown name had bytes
  // replaced.
  if (path != "/") trail.push_back(Crumb{display_name(path), path});
  return trail;
}

std::optional<std::string> RecycleBinFs::origin_folder(const std::string&) { return std::nullopt; }

// Items are flat here: "/%2Fa%2Fb" does not count as inside "/%2Fa", although the decoded ids are
// nested.
bool RecycleBinFs::is_same_or_inside(const std::string& path, const std::string& container) const {
  return path == container || container == "/";
}

base::Status RecycleBinFs::cleanup_output(const std::string&) { return base::fail(refusal(kNothingCanBeCreated)); }

base::Status RecycleBinFs::remove_moved_sources(const std::string&, FolderDelete, const std::vector<SourceSnapshot>&) {
  return base::fail(refusal(kUseDeleteAndRestore));
}

base::Status RecycleBinFs::create_dir(const std::string&) { return base::fail(refusal(kNothingCanBeCreated)); }

base::Status RecycleBinFs::create_file(const std::string&, const std::optional<std::string>&) {
  return base::fail(refusal(kNothingCanBeCreated));
}

base::Status RecycleBinFs::create_symlink(const std::string&, const std::string&) {
  return base::fail(refusal(kNothingCanBeCreated));
}

base::Status RecycleBinFs::rename(const std::string&, const std::string&) {
  return base::fail(refusal(kRestoreToChange));
}

base::Status RecycleBinFs::copy_within(const std::string&, const std::string&, OperationControl&) {
  return base::fail(refusal(kUseDeleteAndRestore));
}

base::Status RecycleBinFs::move_within(const std::string&, const std::string&, OperationControl&) {
  return base::fail(refusal(kUseDeleteAndRestore));
}

base::Result<std::unique_ptr<ByteReader>> RecycleBinFs::open_read(const std::string&) {
  return base::fail(refusal(kRestoreToChange));
}

base::Result<std::unique_ptr<ByteWriter>> RecycleBinFs::open_write(const std::string&) {
  return base::fail(refusal(kRestoreToChange));
}

base::Status RecycleBinFs::set_permissions(const std::string&, std::uint32_t) {
  return base::fail(refusal(kRestoreToChange));
}

base::Status RecycleBinFs::set_modified(const std::string&, std::int64_t) { return base::fail(refusal(kRestoreToChange)); }

base::Status RecycleBinFs::trash(const std::vector<std::string>&) { return base::fail(refusal(kAlreadyInRecycleBin)); }

}  // namespace vfs
