/*
 * Keeps a whole location in one sorted map from key to shared node, guarded by one mutex. The
 * hierarchy is not stored: an entry lies below a folder when its key starts with the folder's key
 * and a slash, so listing, deleting and renaming work on one contiguous key range. A path is
 * normalized first and then turned into a key, which may be folded, while the node keeps the
 * spelling. Operations on an existing entry mostly run through `with_entry`, and new entries pass
 * `check_new` before `insert` stamps and stores them. Readers work on a copy of the content,
 * whereas writers come back to the location and take its lock.
 */
#include "vfs_testing/mem_fs.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/path_segments.h"
#include "base/unicode.h"
#include "vfs/pause_point.h"
#include "vfs/slash_paths.h"

namespace vfs_testing {
namespace {

using base::ErrorKind;

constexpr std::uint32_t kFolderMode = 0040755;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kLinkMode = 0120777;
// Splits a mode into file type and permissions: `kFolderMode & kTypeBits` is 0040000 and the rest
// is 0755. `set_permissions` relies on this split to keep the type.
constexpr std::uint32_t kTypeBits = 0170000;

tl::unexpected<base::Error> missing(const std::string& path) {
  return base::fail(ErrorKind::not_found, path + " does not exist");
}

tl::unexpected<base::Error> taken(const std::string& path) {
  return base::fail(ErrorKind::already_exists, path + " already exists");
}

std::string name_of(const std::string& normalized) { return std::string(base::last_segment(normalized)); }

// Falls back to "/" when there is no parent, so the result can be looked up like any other path.
std::string parent_path(const std::string& normalized) {
  return std::string(base::parent_path(normalized).value_or("/"));
}

/// The prefix every key below `key` starts with.
std::string child_prefix(const std::string& key) { return key == "/" ? key : key + "/"; }

/// The entries of `tree` below the entry with `key`, in key order: [first, last).
template <class Tree>
auto entries_below(Tree& tree, const std::string& key) {
  // The search starts at the prefix, not just after `key`, because other names can sort in
  // between: "/a.txt" comes after "/a" but before "/a/b", since '.' is less than '/'.
  const std::string prefix = child_prefix(key);
  auto first = tree.lower_bound(prefix);
  if (first != tree.end() && first->first == prefix) ++first;  // the root is its own prefix
  // Keys sharing a prefix are neighbours in a sorted map, so the first key without it ends the
  // range. The scan costs one step for each entry below the folder.
  auto last = first;
  while (last != tree.end() && last->first.compare(0, prefix.size(), prefix) == 0) ++last;
  return std::pair(first, last);
}

/// True when `key`, one of the keys below the entry with `parent_key`, names a direct child of it.
bool is_child(const std::string& key, const std::string& parent_key) {
  // Looks for a further slash after the parent's prefix. With parent "/a" the search starts at
  // index 3: "/a/b" has none and is a child, "/a/b/c" has one at index 4 and is not.
  return key.find('/', child_prefix(parent_key).size()) == std::string::npos;
}

}  // namespace

// Nodes are shared, so a plain-mode writer can go on appending to its node after the entry has
// been deleted or replaced in the tree. The map key is not stored here; whoever changes `path`
// must also move the node to the matching key.
struct MemFs::Node {
  enum class Kind { folder, file, link };
  Kind kind = Kind::file;
  std::string path;  ///< the normalized path as spelled when created
  std::string data;  ///< a file's content, a link's target
  std::int64_t modified = 0;
  std::uint32_t mode = kFileMode;
  std::optional<std::string> version_tag;
  // Changes the reported size only; `data` and what a reader delivers stay as they are.
  std::optional<std::uint64_t> size_override;
};

namespace {

// Reads from its own copy of the content, so it needs no lock and does not see later writes,
// renames or deletions.
class MemReader final : public vfs::ByteReader {
 public:
  explicit MemReader(std::string content) : content_(std::move(content)) {}

  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    // `offset_` never passes the end, so the subtraction cannot wrap. With 10 bytes of content, an
    // offset of 8 and a `size` of 4, the count is 2; the next read returns 0, which marks the end.
    std::size_t count = std::min(size, content_.size() - offset_);
    std::copy_n(content_.data() + offset_, count, buffer);
    offset_ += count;
    return count;
  }

 private:
  std::string content_;
  std::size_t offset_ = 0;
};

}  // namespace

/// Writes into a file that exists from the start (plain mode), or into a buffer published as the file by
/// `shutdown` (complete-on-close mode; dropped without a shut-down it leaves nothing).
struct MemFs::Writer final : public vfs::ByteWriter {
  // A null `node` selects complete-on-close mode. `keep_alive` shares ownership of the location
  // that `fs` refers to, so the reference outlives the caller's own pointer; if it is null, the
  // caller must keep the location alive as long as the writer.
  Writer(MemFs& fs, std::shared_ptr<vfs::Vfs> keep_alive, std::string path, std::shared_ptr<Node> node)
      : fs(fs), keep_alive(std::move(keep_alive)), path(std::move(path)), node(std::move(node)) {}

  base::Result<std::size_t> write(const char* data, std::size_t size) override {
    if (closed) return base::fail(ErrorKind::other, "cannot write " + path + ": the file is closed");
    std::lock_guard lock(fs.mutex_);
    if (node) {
      node->data.append(data, size);
      // Each write moves the file's time and, with `version_tags`, its tag, so a file still being
      // written looks changed to anyone who compares them.
      fs.touch(*node);
    } else {
      buffer.append(data, size);
    }
    return size;
  }

  base::Status flush() override { return {}; }

  base::Status shutdown() override {
    if (closed) return {};
    // Set before publishing, so the content is published at most once: later calls return success
    // at once and further writes are refused.
    closed = true;
    if (node) return {};
    auto published = std::make_shared<Node>();
    published->data = std::move(buffer);
    std::lock_guard lock(fs.mutex_);
    return fs.publish(path, std::move(published));
  }

  MemFs& fs;
  std::shared_ptr<vfs::Vfs> keep_alive;
  std::string path;
  std::shared_ptr<Node> node;  ///< plain mode: the file, visible since the open
  std::string buffer;          ///< complete-on-close mode: everything written so far
  bool closed = false;
};

// The root is stored directly instead of through `insert`, so it carries the starting clock value.
// It has to exist from the start because `check_new` looks up a parent folder for every new entry.
MemFs::MemFs(MemFsOptions options) : options_(options) {
  auto root = std::make_shared<Node>();
  root->kind = Node::Kind::folder;
  root->path = "/";
  root->mode = kFolderMode;
  root->modified = clock_;
  tree_.emplace("/", std::move(root));
}

// Folding affects the key alone: "/Docs" and "/docs" then share one entry, while the node's `path`
// keeps the spelling it was given.
std::string MemFs::key_of(std::string_view normalized) const {
  return options_.case_insensitive ? base::ascii_lower(normalized) : std::string(normalized);
}

base::Result<std::string> MemFs::normalize(const std::string& path) const {
  if (path.empty() || path.front() != '/') {
    return base::fail(ErrorKind::invalid_input, "not an absolute path: " + vfs::quoted(path));
  }
  // Paths reach the backend resolved; a dot segment left in one is a caller's fault to show, not to fix.
  const auto parts = base::split_path(path, base::DotSegments::refuse);
  if (!parts) return base::fail(ErrorKind::invalid_input, "invalid path: " + vfs::quoted(path));
  return base::rooted_path(*parts);
}

std::shared_ptr<MemFs::Node> MemFs::find(const std::string& normalized) const {
  auto found = tree_.find(key_of(normalized));
  return found == tree_.end() ? nullptr : found->second;
}

// The answer type is whatever `step` returns, and the errors found here are converted to it, which
// is why the lambdas spell out their return types. `mutex_` is not recursive, so a step must use
// `find`, `check_new` and the like, never a public operation that locks again.
template <class Step>
auto MemFs::with_entry(const std::string& path, Step step) {
  using Answer = decltype(step(std::string(), std::declval<const Entry&>()));
  auto normalized = normalize(path);
  if (!normalized) return Answer(base::fail(normalized.error()));
  std::lock_guard lock(mutex_);
  // This local share keeps the node alive while a step erases it from the tree, as `delete_entry`
  // and `rename` do.
  auto node = find(*normalized);
  if (!node) return Answer(missing(*normalized));
  return step(*normalized, node);
}

template <class Fill>
base::Status MemFs::create(const std::string& path, Fill fill) {
  auto normalized = normalize(path);
  if (!normalized) return base::fail(normalized.error());
  std::lock_guard lock(mutex_);
  if (base::Status ok = check_new(*normalized, "create"); !ok) return ok;
  auto node = std::make_shared<Node>();
  // The node is not in the tree yet, so a failing `fill` needs no undoing. `fill` runs under the
  // lock and may call `find`, but must not lock.
  if (base::Status filled = fill(*node); !filled) return filled;
  insert(*normalized, std::move(node));
  return {};
}

// `verb` only words the message. An occupied path is reported first, as `already_exists`; a
// missing parent and a parent that is a file or link both give `not_found`.
base::Status MemFs::check_new(const std::string& normalized, const std::string& verb) const {
  if (find(normalized)) return taken(normalized);
  if (normalized == "/") return taken(normalized);
  auto parent = find(parent_path(normalized));
  if (!parent) return base::fail(ErrorKind::not_found, "cannot " + verb + " " + normalized + ": the folder does not exist");
  if (parent->kind != Node::Kind::folder) {
    return base::fail(ErrorKind::not_found, "cannot " + verb + " " + normalized + ": the parent is not a folder");
  }
  return {};
}

// The caller holds the lock. The clock advances before it is used, so two touches never give the
// same time: the first entry after the root gets 1'700'000'000'001. Tags count separately, from
// "v1".
void MemFs::touch(Node& node) {
  node.modified = ++clock_;
  if (options_.version_tags) node.version_tag = "v" + std::to_string(++generation_);
}

// Replaces whatever is stored under the key, which `put_file` depends on. Callers that must not
// overwrite run `check_new` first under the same lock.
void MemFs::insert(const std::string& normalized, std::shared_ptr<Node> node) {
  node->path = normalized;
  touch(*node);
  tree_[key_of(normalized)] = std::move(node);
}

base::Status MemFs::publish(const std::string& normalized, std::shared_ptr<Node> node) {
  // Checked again because in complete-on-close mode `open_write` did not reserve the name. If
  // another entry has taken it since, the shutdown fails and that entry is untouched. The writer
  // already holds the lock.
  if (base::Status ok = check_new(normalized, "create"); !ok) return ok;
  node->kind = Node::Kind::file;
  node->mode = kFileMode;
  insert(normalized, std::move(node));
  return {};
}

bool MemFs::has_children(const std::string& normalized) const {
  auto [first, last] = entries_below(tree_, key_of(normalized));
  return first != last;
}

// `normalized` may be a folded key, as `list_dir` passes it, so the name and path come from the
// node. The caller holds the lock.
vfs::FileMeta MemFs::meta_of(const std::string& normalized, const Node& node) const {
  vfs::FileMeta meta;
  meta.name = normalized == "/" ? std::string() : name_of(node.path);
  meta.path = node.path;
  meta.is_dir = node.kind == Node::Kind::folder;
  meta.is_symlink = node.kind == Node::Kind::link;
  meta.hidden = !meta.name.empty() && meta.name.front() == '.';
  // A link reports the length of its target text: a link to "/a" has size 2.
  meta.size = node.kind == Node::Kind::folder ? 0 : node.size_override.value_or(node.data.size());
  meta.modified = node.modified;
  meta.mode = node.mode;
  meta.version_tag = node.version_tag;
  if (meta.is_dir) {
    const std::string key = key_of(normalized);
    auto [first, last] = entries_below(tree_, key);
    // Counts direct children only: with "/a/b", "/a/b/c" and "/a/d" in the tree, "/a" has 2.
    meta.child_count = static_cast<std::uint32_t>(
        std::count_if(first, last, [&](const auto& entry) { return is_child(entry.first, key); }));
  }
  return meta;
}

void MemFs::put_file(const std::string& path, std::string_view content) {
  // The path must be a valid absolute one, since the result is used without a check for an error.
  std::string normalized = *normalize(path);
  // Runs before the lock is taken because `put_folder` takes the same lock itself.
  put_folder(parent_path(normalized));
  std::lock_guard lock(mutex_);
  // A fresh node replaces the old one, so an earlier file's mode, reported size and manually set
  // tag are gone.
  auto node = std::make_shared<Node>();
  node->data = std::string(content);
  insert(normalized, std::move(node));
}

void MemFs::put_folder(const std::string& path) {
  std::string normalized = *normalize(path);
  std::lock_guard lock(mutex_);
  // Each level is the normalised path up to the end of one of its segments.
  const auto parts = base::split_path(normalized, base::DotSegments::keep);
  for (const std::string_view part : *parts) {
    // The parts are views into `normalized`, so the end of a part gives the length of its level.
    // In "/a/bc" the part "a" ends at 2, giving "/a", and "bc" ends at 5, giving "/a/bc".
    const std::string level = normalized.substr(0, static_cast<std::size_t>(part.data() + part.size() - normalized.data()));
    // A level that exists is left alone and keeps its time and spelling.
    if (!find(level)) {
      auto node = std::make_shared<Node>();
      node->kind = Node::Kind::folder;
      node->mode = kFolderMode;
      insert(level, std::move(node));
    }
  }
}

void MemFs::append(const std::string& path, std::string_view content) {
  std::lock_guard lock(mutex_);
  // Does nothing when no entry has this path.
  if (auto node = find(*normalize(path))) {
    node->data.append(content);
    touch(*node);
  }
}

// Also gives none for an invalid path, a folder or a link.
std::optional<std::string> MemFs::content(const std::string& path) const {
  auto normalized = normalize(path);
  if (!normalized) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto node = find(*normalized);
  if (!node || node->kind != Node::Kind::file) return std::nullopt;
  return node->data;
}

void MemFs::set_version_tag(const std::string& path, std::optional<std::string> tag) {
  std::lock_guard lock(mutex_);
  // The time does not change. With `version_tags` on, the next touch replaces this tag; otherwise
  // it stays through later writes.
  if (auto node = find(*normalize(path))) node->version_tag = std::move(tag);
}

void MemFs::set_reported_size(const std::string& path, std::optional<std::uint64_t> size) {
  std::lock_guard lock(mutex_);
  // Passing none restores the real size.
  if (auto node = find(*normalize(path))) node->size_override = size;
}

vfs::Capabilities MemFs::capabilities(const std::string&) const {
  vfs::Capabilities capabilities;
  capabilities.write = true;
  capabilities.preview = true;
  capabilities.permissions = true;
  return capabilities;
}

base::Result<std::vector<vfs::FileMeta>> MemFs::list_dir(const std::string& path) {
  auto normalized = normalize(path);
  if (!normalized) return base::fail(normalized.error());
  std::lock_guard lock(mutex_);
  auto folder = find(*normalized);
  if (!folder) return base::fail(ErrorKind::not_found, "cannot read " + *normalized + ": it does not exist");
  // Links are not followed, so listing a link fails here even if its target is a folder.
  if (folder->kind != Node::Kind::folder) {
    return base::fail(ErrorKind::not_found, "cannot read " + *normalized + ": not a folder");
  }
  std::vector<vfs::FileMeta> entries;
  const std::string key = key_of(*normalized);
  auto [first, last] = entries_below(tree_, key);
  for (auto it = first; it != last; ++it) {
    // The range holds the whole subtree, so deeper entries are skipped. The result comes in key
    // order.
    if (is_child(it->first, key)) entries.push_back(meta_of(it->first, *it->second));
  }
  return entries;
}

base::Result<std::optional<std::string>> MemFs::parent(const std::string& path) {
  auto normalized = normalize(path);
  if (!normalized) return base::fail(normalized.error());
  // Worked out from the text alone; the path need not exist.
  return vfs::parent_of(*normalized);
}

base::Result<std::string> MemFs::resolve(const std::string& path) {
  return with_entry(path, [](const std::string&, const Entry& node) -> base::Result<std::string> {
    // Returns the stored spelling: with case-insensitive names, resolving "/docs" can give
    // "/Docs".
    return node->path;
  });
}

base::Result<std::string> MemFs::join(const std::string& folder, const std::string& name) const {
  if (name.empty() || name == "." || name == "..") {
    return base::fail(ErrorKind::invalid_input, "The name is empty or reserved");
  }
  // Counts bytes, not characters: 128 two-byte letters make 256 and are refused, while 127 make
  // 254 and pass.
  if (name.size() > 255) return base::fail(ErrorKind::invalid_input, "The name is longer than 255 bytes");
  return vfs::join_slash_path(folder, name);
}

// Compares keys without normalizing them, so both paths should already be in normalized form.
// Neither has to exist.
bool MemFs::is_same_or_inside(const std::string& path, const std::string& container) const {
  return vfs::path_is_within(key_of(path), key_of(container));
}

base::Result<vfs::FileMeta> MemFs::stat(const std::string& path) {
  return with_entry(path, [this](const std::string& normalized, const Entry& node) -> base::Result<vfs::FileMeta> {
    return meta_of(normalized, *node);
  });
}

base::Status MemFs::create_dir(const std::string& path) {
  return create(path, [](Node& node) -> base::Status {
    node.kind = Node::Kind::folder;
    node.mode = kFolderMode;
    return {};
  });
}

base::Status MemFs::create_file(const std::string& path, const std::optional<std::string>& template_path) {
  return create(path, [&](Node& node) -> base::Status {
    if (!template_path) return {};
    auto template_normalized = normalize(*template_path);
    if (!template_normalized) return base::fail(template_normalized.error());
    // `create` already holds the lock, so the template is looked up directly. Only its content is
    // taken over, not its mode, tag or reported size.
    auto source = find(*template_normalized);
    if (!source) return missing(*template_normalized);
    if (source->kind != Node::Kind::file) {
      return base::fail(ErrorKind::invalid_input, "the template " + *template_normalized + " is not a file");
    }
    node.data = source->data;
    return {};
  });
}

base::Status MemFs::create_symlink(const std::string& target, const std::string& path) {
  return create(path, [&](Node& node) -> base::Status {
    node.kind = Node::Kind::link;
    node.mode = kLinkMode;
    // The target is stored as given, neither normalized nor looked up, so a link may point to
    // nothing.
    node.data = target;
    return {};
  });
}

base::Status MemFs::delete_entry(const std::string& path, vfs::FolderDelete folders) {
  return with_entry(path, [&](const std::string& normalized, const Entry& node) -> base::Status {
    if (normalized == "/") return base::fail(ErrorKind::invalid_input, "cannot delete /");
    // `folders` matters only for a folder with entries below it; an empty folder, a file or a link
    // is deleted either way.
    if (node->kind == Node::Kind::folder && has_children(normalized)) {
      if (folders == vfs::FolderDelete::only_if_empty) {
        return base::fail(ErrorKind::not_empty, "cannot delete " + normalized + ": the folder is not empty");
      }
      // The entries below must go too: with no stored hierarchy, they would stay in the map under
      // a parent that no longer exists.
      auto [first, last] = entries_below(tree_, key_of(normalized));
      tree_.erase(first, last);
    }
    tree_.erase(key_of(normalized));
    return {};
  });
}

base::Status MemFs::rename(const std::string& from, const std::string& to) {
  auto target = normalize(to);
  if (!target) return base::fail(target.error());
  return with_entry(from, [&](const std::string& source, const Entry& node) -> base::Status {
    if (source == "/") return base::fail(ErrorKind::invalid_input, "cannot rename /");
    std::string source_key = key_of(source);
    std::string target_key = key_of(*target);
    // For such a change `check_new` would find the entry itself and call the target taken, so the
    // checks are skipped. Renaming to the identical path succeeds for the same reason.
    bool same_entry = source_key == target_key;  // a change of letter case only
    if (!same_entry) {
      if (base::Status ok = check_new(*target, "rename to"); !ok) return ok;
      // Moving "/a" to "/a/b" would remove "/a" and leave the moved entry without a parent.
      if (vfs::path_is_within(target_key, source_key)) {
        return base::fail(ErrorKind::invalid_input, "cannot move " + source + " into itself");
      }
    }
    // Re-key the entry and everything below it.
    auto [first, last] = entries_below(tree_, source_key);
    std::vector<std::pair<std::string, Entry>> moved;
    // Suffixes are cut from the spelled paths so that letter case survives: moving "/Docs" to
    // "/New" turns "/Docs/Read.txt" into the suffix "/Read.txt" and then "/New/Read.txt".
    for (auto it = first; it != last; ++it) moved.emplace_back(it->second->path.substr(source.size()), it->second);
    // The old keys go before the new ones are stored, because in a case-only rename they are the
    // same keys. `moved` keeps the nodes alive meanwhile. Nothing is touched, so times and tags
    // survive a rename.
    tree_.erase(first, last);
    tree_.erase(source_key);
    node->path = *target;
    tree_[target_key] = node;
    for (auto& [suffix, child] : moved) {
      child->path = *target + suffix;
      tree_[key_of(child->path)] = std::move(child);
    }
    return {};
  });
}

base::Status MemFs::copy_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  // Comes before the lock, so a failure here ends the copy with nothing changed.
  if (base::Status ok = vfs::pause_point(control); !ok) return ok;
  auto target = normalize(to);
  if (!target) return base::fail(target.error());
  return with_entry(from, [&](const std::string& source, const Entry& node) -> base::Status {
    if (base::Status ok = check_new(*target, "copy to"); !ok) return ok;
    // A folder copied to a place below itself would become part of its own source.
    if (vfs::path_is_within(key_of(*target), key_of(source))) {
      return base::fail(ErrorKind::invalid_input, "cannot copy " + source + " into itself");
    }
    // The whole tree is copied under one lock, so a failure can leave nothing half-copied.
    std::vector<std::pair<std::string, Node>> copies{{*target, *node}};
    // The nodes are copied by value before any insert, so source and copy share no state and the
    // tree does not change during the walk.
    auto [first, last] = entries_below(tree_, key_of(source));
    for (auto it = first; it != last; ++it) {
      copies.emplace_back(*target + it->second->path.substr(source.size()), *it->second);
    }
    // `insert` sets the new path and a new time; content, mode and reported size come from the
    // source.
    for (auto& [path, copy] : copies) insert(path, std::make_shared<Node>(std::move(copy)));
    return {};
  });
}

base::Status MemFs::move_within(const std::string& from, const std::string& to, vfs::OperationControl& control) {
  if (base::Status ok = vfs::pause_point(control); !ok) return ok;
  auto source = normalize(from);
  auto target = normalize(to);
  // `rename` accepts a target with the same key, but a move reports it as taken, even when only
  // the letter case differs. Invalid paths fall through to `rename`, which returns their error.
  if (source && target && key_of(*source) == key_of(*target)) return taken(*target);
  return rename(from, to);
}

base::Result<std::unique_ptr<vfs::ByteReader>> MemFs::open_read(const std::string& path) {
  using Reader = std::unique_ptr<vfs::ByteReader>;
  return with_entry(path, [](const std::string& normalized, const Entry& node) -> base::Result<Reader> {
    if (node->kind != Node::Kind::file) {
      return base::fail(ErrorKind::invalid_input, "cannot read " + normalized + ": not a file");
    }
    // The content is copied under the lock, so the reader has the file as it was at this moment.
    return Reader(std::make_unique<MemReader>(node->data));
  });
}

base::Result<std::unique_ptr<vfs::ByteWriter>> MemFs::open_write(const std::string& path) {
  auto normalized = normalize(path);
  if (!normalized) return base::fail(normalized.error());
  std::lock_guard lock(mutex_);
  if (base::Status ok = check_new(*normalized, "create"); !ok) return base::fail(ok.error());
  std::shared_ptr<Node> node;
  // In plain mode the tree and the writer share this node, so an empty file is visible at once and
  // grows with each write. Otherwise `node` stays null, which tells the writer to buffer.
  if (!options_.writes_appear_on_shutdown) {
    node = std::make_shared<Node>();
    insert(*normalized, node);
  }
  return std::unique_ptr<vfs::ByteWriter>(
      std::make_unique<Writer>(*this, weak_from_this().lock(), *normalized, std::move(node)));
}

base::Result<std::uint64_t> MemFs::file_metadata(const std::string& path) {
  return with_entry(path, [](const std::string& normalized, const Entry& node) -> base::Result<std::uint64_t> {
    if (node->kind == Node::Kind::folder) return base::fail(ErrorKind::invalid_input, normalized + " is a folder");
    // A link is accepted too and gives the length of its target unless a size was set.
    return node->size_override.value_or(node->data.size());
  });
}

base::Result<std::string> MemFs::read_link(const std::string& path) {
  return with_entry(path, [](const std::string& normalized, const Entry& node) -> base::Result<std::string> {
    if (node->kind != Node::Kind::link) {
      return base::fail(ErrorKind::invalid_input, normalized + " is not a symbolic link");
    }
    return node->data;
  });
}

base::Status MemFs::set_permissions(const std::string& path, std::uint32_t mode) {
  return with_entry(path, [mode](const std::string&, const Entry& node) -> base::Status {
    // Type bits in `mode` are ignored: 0040755 applied to a file of mode 0100644 gives 0100755,
    // still a file. The modification time stays.
    node->mode = (node->mode & kTypeBits) | (mode & ~kTypeBits);
    return {};
  });
}

base::Status MemFs::set_modified(const std::string& path, std::int64_t modified) {
  return with_entry(path, [modified](const std::string&, const Entry& node) -> base::Status {
    // `clock_` is not moved, so the next touch continues from the clock and may give an earlier
    // time than the one set here.
    node->modified = modified;
    return {};
  });
}

std::vector<vfs::Place> MemFs::places() { return {vfs::Place{"home", "Home", "/"}}; }

}  // namespace vfs_testing
