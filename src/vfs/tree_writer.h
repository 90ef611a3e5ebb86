#pragma once
/// The writing end of a copy between two locations, for a location that writes a tree by its own means
/// rather than by path (`Vfs::open_tree_writer`): the folder the copy writes into is opened once, when the
/// writer is, and every item the copy writes is reached from there, so a folder traded for a link while the
/// copy runs leads nowhere else. The copy walk reads the source and calls the writer; a location that gives
/// no writer is written by path through the location interface.
///
/// Paths are the target location's own, as its `join` makes them: `TreeWriter::build_root()` and the paths
/// below it. Messages name every item by the path it has once published (`published_path`), after the
/// request's `label_prefix`. The writer's calls come from the walk's thread, except that a `TreeFile` is
/// written on whichever thread runs it; files of one writer may be written at once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "vfs/streams.h"

namespace vfs {

/// Where a tree writer writes.
struct TreeWriterRequest {
  std::string target;        ///< the free path the copied item takes
  std::string label_prefix;  ///< what messages put before a path: the target's root prefix
  /// A folder tree is built under this name beside `target`, and takes `target`'s name only once whole
  /// (`TreeWriter::publish`). None: the item is written at `target` itself, a file under a hidden name of
  /// its own that takes the target's name once complete.
  std::optional<std::string> hidden_name;
};

/// One file of the copy, prepared on the walk's thread, written on one thread, then committed or discarded.
class TreeFile {
 public:
  virtual ~TreeFile() = default;
  /// Creates the file new and owner-only, never opening an existing item ("{path} already exists", kind
  /// `already_exists`, inside a hidden tree), and answers the writer of its bytes.
  virtual base::Result<TransferWriter> create() = 0;
  /// The size the created file holds now.
  virtual base::Result<std::uint64_t> stored_size() const = 0;
  /// Once every byte is written and the writer shut down: gives the file `mode` (without set-user-ID and
  /// set-group-ID) and the time `modified` where given, a failure there ignored; then a file written at the
  /// target takes the target's name with the rename that never replaces ("{target} already exists", kind
  /// `already_exists`).
  virtual base::Status commit(std::optional<std::uint32_t> mode, std::optional<std::int64_t> modified) = 0;
  /// Removes the file `create` made, and never an item that took its name since; succeeds when it is gone or
  /// was never made, fails with the removal's error text.
  virtual base::Status discard() = 0;
};

class TreeWriter {
 public:
  virtual ~TreeWriter() = default;

  /// The path the copy's item is written at: the target, or the hidden name beside it. Immediate.
  virtual const std::string& build_root() const = 0;
  /// Creates the folder `path`, owner-only until `finish_folder`.
  virtual base::Status create_folder(const std::string& path) = 0;
  /// Creates a link at `path` whose text is `text`.
  virtual base::Status create_link(const std::string& text, const std::string& path) = 0;
  /// The file `path`, its folder reached and proven now, on the walk's thread.
  virtual base::Result<std::unique_ptr<TreeFile>> prepare_file(const std::string& path) = 0;
  /// Gives the written folder `path` its mode (without set-user-ID and set-group-ID) and time where given;
  /// a failure to set them is no failure. Fails when the folder is no longer the one created.
  virtual base::Status finish_folder(const std::string& path, std::optional<std::uint32_t> mode,
                                     std::optional<std::int64_t> modified) = 0;
  /// Removes what the copy wrote at `path` (the build root), only what it created itself; links are removed,
  /// never followed. Nothing there is no failure.
  virtual base::Status remove_output(const std::string& path) = 0;
  /// A tree built under a hidden name takes the target's name, never replacing what took it meanwhile
  /// ("{target} already exists", kind `already_exists`), and only while every folder written is still the
  /// one created.
  virtual base::Status publish() = 0;
};

/// The path `path`, written below `build_root`, has once the tree takes the name `target`.
std::string published_path(const std::string& path, const std::string& build_root, const std::string& target);

}  // namespace vfs
