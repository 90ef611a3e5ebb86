#pragma once
/// The member table of one opened archive: every inner path ("/", "/docs", "/docs/readme.txt") with the
/// folders its members imply, where each member's bytes can be found again, and the small member bytes a
/// listing kept in memory.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "archive_formats/kinds.h"

namespace archive_formats::formats {

/// Position of the member in the ZIP central directory (0-based); `encrypted` is bit 0 of its flags.
struct ZipSource {
  std::uint64_t index = 0;
  bool encrypted = false;
  friend bool operator==(const ZipSource&, const ZipSource&) = default;
};
/// A member without bytes (a 7z member of size 0 or without a stream).
struct EmptySource {
  friend bool operator==(const EmptySource&, const EmptySource&) = default;
};
/// Bytes lying uncompressed in the archive file from `offset` on (plain TAR).
struct StoredSource {
  std::uint64_t offset = 0;
  friend bool operator==(const StoredSource&, const StoredSource&) = default;
};
/// A member of a TAR inside a compressed stream: its ordinal among every entry the TAR reader yields
/// (metadata entries included) and the offset of its bytes in the decompressed stream.
struct CompressedTarSource {
  std::uint64_t position = 0;
  std::uint64_t lead_in = 0;
  friend bool operator==(const CompressedTarSource&, const CompressedTarSource&) = default;
};
/// The whole decompressed stream of a single compressed file.
struct WholeStreamSource {
  friend bool operator==(const WholeStreamSource&, const WholeStreamSource&) = default;
};
/// A 7z member: its index in the archive's file list and where its bytes begin in its block's unpacked
/// stream (the sizes of the earlier members of that block).
struct SevenZSource {
  std::uint64_t position = 0;
  std::uint64_t lead_in = 0;
  friend bool operator==(const SevenZSource&, const SevenZSource&) = default;
};
/// A CAB member: its place in the cabinet (folder, and index among all files of the cabinet) so that a
/// reader finds the very file the listing showed even when two files share a name; the stored name for
/// messages; and the sizes of the earlier files of its folder.
struct CabSource {
  std::string name;
  std::uint32_t folder = 0;
  std::uint32_t index = 0;
  std::uint64_t lead_in = 0;
  friend bool operator==(const CabSource&, const CabSource&) = default;
};

/// Where the bytes of a member are found.
using MemberSource = std::variant<ZipSource, EmptySource, StoredSource, CompressedTarSource, WholeStreamSource,
                                  SevenZSource, CabSource>;

/// One entry of a member table.
struct Member {
  std::optional<std::int64_t> modified;  ///< milliseconds since 1970-01-01 UTC
  std::optional<MemberSource> source;    ///< absent for folders and for TAR links, devices and pipes
  std::optional<std::uint32_t> mode;     ///< bits 0o7777, only when the permission bits are not all zero
  std::uint64_t size = 0;                ///< 0 for folders and for members without a source
  std::set<std::string> children;        ///< names of the direct children, ordered by their bytes
  bool is_dir = false;

  static Member folder() {
    Member member;
    member.is_dir = true;
    return member;
  }
};

/// Member bytes a listing kept in memory; shared, so a reader may hold them after the table is gone.
struct MemberContent {
  std::optional<std::int64_t> modified;
  std::shared_ptr<const std::string> bytes;
};

/// Inner path to member. Always holds "/" and every folder on the way to every member.
using Entries = std::unordered_map<std::string, Member>;

/// Entries holding only the root folder "/".
Entries new_entries();

/// The inner path of a member name: split at "/" and "\", empty and "." parts skipped, "/" + the rest
/// joined by "/". None when a part is "..", a part holds NUL, or no part remains: such a member is left out.
std::optional<std::string> normalize_member_path(std::string_view name);

/// Adds one member and the folders it implies. A name without an inner path is dropped without a word; a
/// later file with the same path replaces an earlier one; a file never replaces a folder, while a folder
/// (given or implied) replaces a file of the same path.
void add_member(Entries& entries, const ArchiveMember& member, std::optional<MemberSource> source);

/// True when the text after the last "." of `file_name` (ASCII lower-cased) names an image type.
bool has_image_extension(std::string_view file_name);

}  // namespace archive_formats::formats
