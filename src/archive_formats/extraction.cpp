/*
 * Unpacks one archive below a destination folder, choosing a routine by the archive's kind and
 * feeding the members to the member writer one at a time. extract_from is the shared core:
 * extract_archive gives it a plain path, extract_to_staging an already open file and a payload
 * folder inside a staging. A staged run goes open_archive, extract_to_staging, then
 * Unpacked::place, which renames the result into the destination and discards the staging. One
 * ExtractContext carries the destination and the control through a run, and the first error stops
 * it.
 */
#include "archive_formats/extraction.h"

#include <array>
#include <cerrno>
#include <algorithm>
#include <utility>
#include <vector>

#include "archive_formats/archive_file.h"
#include "archive_formats/cab_reader.h"
#include "archive_formats/decoders.h"
#include "archive_formats/limited_reader.h"
#include "archive_formats/sevenz_reader.h"
#include "archive_formats/tar_reader.h"
#include "archive_formats/zip_reader.h"
#include "base/unicode.h"
#include "os/beneath.h"
#include "os/file_errors.h"
#include "os/item_changes.h"
#include "os/tree_removal.h"

namespace archive_formats::extract {
namespace {

constexpr std::size_t kDrainPiece = 8192;
// Folder inside the staging that receives the members. Being a folder of its own, it can be
// renamed whole into the destination while the staging around it is discarded.
constexpr std::string_view kPayload = "payload";

tl::unexpected<base::Error> entry_limit() { return base::fail(base::ErrorKind::limit, "Archive entry limit reached"); }

/// The data of a member that has none.
class EmptyReader final : public vfs::ByteReader {
 public:
  base::Result<std::size_t> read(char*, std::size_t) override { return 0; }
};

/// The data of the TAR entry the reader stands at.
class TarData final : public vfs::ByteReader {
 public:
  explicit TarData(tar::Reader& reader) : reader_(reader) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override { return reader_.read_data(buffer, size); }

 private:
  // Borrowed, and it moves on with next(), so extract_tar makes a new TarData for each entry.
  tar::Reader& reader_;
};

/// Writes every entry of the TAR that `source` delivers, then reads `source` to its end, so that a damaged
/// trailer or a check at the end of a compressed stream still fails the extraction.
base::Status extract_tar(ExtractContext& context, vfs::ByteReader& source) {
  tar::Reader reader(source);
  std::uint64_t results = 0;
  while (true) {
    auto entry = reader.next();
    if (entry && !*entry) break;
    // Counted before the error check, so a header that fails after kEntryLimit results is reported
    // as the limit, not as damage.
    if (++results > kEntryLimit) return entry_limit();
    if (!entry) return base::fail(std::move(entry.error()));
    TarData data(reader);
    if (auto written = write_member(context, archive_reader::tar_member(**entry), data); !written) return written;
  }
  // Reads go to `source`, not to the TAR reader, which has already reported its end. For a
  // compressed TAR this pulls the decoder through its remaining input.
  std::array<char, kDrainPiece> rest{};
  while (true) {
    auto got = source.read(rest.data(), rest.size());
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) return {};
  }
}

/// A failure of the ZIP reader as extraction words it: "invalid Zip archive: ", "unsupported Zip archive: " or,
/// for a failure of the file beneath, "i/o error: " before the reader's text. Cancellation and the limits
/// keep their own texts.
base::Error zip_failure(base::Error error) {
  // The error is taken by value so that its message can be prefixed in place; its kind stays, so
  // callers can still tell the cases apart.
  switch (error.kind) {
    case base::ErrorKind::cancelled:
    case base::ErrorKind::limit: return error;
    case base::ErrorKind::invalid_input: error.message = "invalid Zip archive: " + error.message; return error;
    case base::ErrorKind::unsupported: error.message = "unsupported Zip archive: " + error.message; return error;
    default: error.message = "i/o error: " + error.message; return error;
  }
}

/// A ZIP member's bytes, its reader's failures worded as ZIP failures.
class ZipData final : public vfs::ByteReader {
 public:
  explicit ZipData(std::unique_ptr<vfs::ByteReader> inner) : inner_(std::move(inner)) {}
  // Rewording happens beneath the LimitedReader that extract_zip puts around this one, so failures
  // raised by that reader itself or by the writer get no ZIP prefix.
  base::Result<std::size_t> read(char* buffer, std::size_t size) override {
    auto got = inner_->read(buffer, size);
    if (!got) return base::fail(zip_failure(std::move(got.error())));
    return got;
  }

 private:
  std::unique_ptr<vfs::ByteReader> inner_;
};

// The directory is read and counted in full before the first member is written, so an archive with
// too many entries leaves nothing behind. A later failure leaves the earlier members written.
base::Status extract_zip(ExtractContext& context, const std::string& archive_path) {
  // Members are read in the directory's order, which is mostly the order of the file: a buffer of one piece
  // then serves a run of small members and their local headers with one read.
  auto file = ArchiveFile::open(archive_path, kPieceSize);
  if (!file) return base::fail(std::move(file.error()));
  if (auto go_on = pause_point_blocking(*context.control); !go_on) return go_on;
  auto directory = zip::read_directory(**file);
  if (!directory) return base::fail(zip_failure(std::move(directory.error())));
  if (directory->entries.size() > kEntryLimit) return entry_limit();
  std::uint64_t read_so_far = 0;
  zip::SequentialReader members(**file);
  for (const zip::Entry& entry : directory->entries) {
    // Standing before the split by kind, this refuses any entry marked so, folders included; the
    // password check further down is reached by files alone.
    if (entry.aes) return base::fail(base::ErrorKind::unsupported, "unsupported ZIP compression Aes");
    auto member = archive_reader::zip_member(entry);
    if (!member) return base::fail(std::move(member.error()));
    if (member->kind != MemberKind::file) {
      EmptyReader nothing;
      if (auto written = write_member(context, *member, nothing); !written) return written;
      continue;
    }
    if (entry.is_encrypted()) {
      return base::fail(base::ErrorKind::unsupported, "unsupported Zip archive: Password required to decrypt file");
    }
    auto data = members.open(entry);
    if (!data) return base::fail(zip_failure(std::move(data.error())));
    // Every member's bytes count against one budget for the whole archive.
    LimitedReader limited(std::make_unique<ZipData>(std::move(*data)), context.control, kByteLimit - read_so_far);
    auto written = write_member(context, *member, limited);
    read_so_far += limited.count();
    if (!written) return written;
  }
  return {};
}

// Chains the readers: file, limiter on the compressed bytes, decoder, limiter on the decompressed
// bytes, then the peeked head put back in front. The second limiter bounds the output, so a small
// file that expands enormously is stopped.
base::Status extract_compressed(ExtractContext& context, const std::string& archive_path, const std::string& named_as,
                                ArchiveKind kind) {
  auto file = ArchiveFile::open(archive_path);
  if (!file) return base::fail(std::move(file.error()));
  auto decoder = formats::open_decoder(kind.codec, std::make_unique<LimitedReader>(std::move(*file), context.control));
  if (!decoder) return base::fail(std::move(decoder.error()));
  // The decompressed bytes have a budget of their own.
  LimitedReader stream(std::move(*decoder), context.control);
  // 512 bytes are one TAR header block, which holds the ustar magic. The string is cut to what was
  // really read, so a shorter stream is not padded with zeros.
  std::string head(512, '\0');
  auto got = read_full(stream, head.data(), head.size());
  if (!got) return base::fail(std::move(got.error()));
  head.resize(*got);
  // Settled before `head` is moved away. Content can only add a TAR: a stream not named as one is
  // unpacked as TAR when the magic is there, but one named as TAR is never written as a single
  // file.
  const bool is_tar = kind.tar || tar::has_ustar_magic(head);
  // Holds a reference to `stream`, which therefore has to outlive it.
  PrefixedReader source(std::move(head), stream);
  if (is_tar) return extract_tar(context, source);
  return write_member(context, archive_reader::stream_member(named_as, std::nullopt, std::nullopt), source);
}

base::Status extract_sevenz(ExtractContext& context, const std::string& archive_path) {
  auto file = ArchiveFile::open(archive_path);
  if (!file) return base::fail(std::move(file.error()));
  auto header = sevenz::read_header(**file);
  if (!header) return base::fail(std::move(header.error()));
  if (header->files.size() > kEntryLimit) return entry_limit();
  // Entries with data come in the order of their blocks; the rest follow, by which time the folders above
  // the files are already there.
  std::vector<std::size_t> without_data;
  auto walked = sevenz::walk_entries(archive_path, [&](std::uint64_t index, vfs::ByteReader& data) -> base::Status {
    // Names and kinds come from the header read above, the data from the walk, and the index ties
    // them together. One outside the list would read past the vector.
    if (index >= header->files.size()) return base::fail(base::ErrorKind::invalid_input, "7z entry list mismatch");
    const sevenz::File& entry = header->files[static_cast<std::size_t>(index)];
    if (!entry.has_stream) {
      without_data.push_back(static_cast<std::size_t>(index));
      return {};
    }
    return write_member(context, archive_reader::sevenz_member(entry), data);
  });
  // A failed walk ends here, so the entries without data are not created after it.
  if (!walked) return walked;
  for (const std::size_t index : without_data) {
    EmptyReader nothing;
    if (auto written = write_member(context, archive_reader::sevenz_member(header->files[index]), nothing); !written) {
      return written;
    }
  }
  return {};
}

// cab::extract pushes pieces to a callback instead of offering a reader, so write_member does not
// fit: each member is opened, filled with put and closed with finish by hand.
base::Status extract_cab(ExtractContext& context, const std::string& archive_path) {
  auto files = cab::list(archive_path);
  if (!files) return base::fail(std::move(files.error()));
  if (files->size() > kEntryLimit) return entry_limit();
  for (const cab::File& entry : *files) {
    const ArchiveMember member{entry.size, entry.modified, entry.name, std::nullopt, MemberKind::file};
    auto opened = open_member(context, member);
    if (!opened) return base::fail(std::move(opened.error()));
    MemberFile& file = **opened;
    auto copied = cab::extract(archive_path, entry.folder, entry.index, entry.name,
                               [&](std::string_view piece) -> base::Status {
                                 // Asked for every piece, so a large member can be paused or
                                 // cancelled midway.
                                 if (auto go_on = pause_point_blocking(*context.control); !go_on) return go_on;
                                 return file.put(piece.data(), piece.size());
                               });
    if (!copied) return copied;
    // Reached only after a complete copy; when the copy fails, the member is dropped unfinished.
    if (auto finished = file.finish(); !finished) return finished;
  }
  return {};
}

/// The path as messages quote it: in double quotes, every backslash and quote escaped. (Not named `quoted`,
/// which a string argument would find as `std::quoted` where <iomanip> is in sight.)
std::string quoted_path(std::string_view path) {
  // For example, a"b\c becomes "a\"b\\c".
  std::string text = "\"";
  for (const char c : path) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text + "\"";
}

// Avoids a doubled slash: "/" and "x" give "/x", "/a" and "x" give "/a/x".
std::string joined(const std::string& folder, std::string_view name) {
  if (!folder.empty() && folder.back() == '/') return folder + std::string(name);
  return folder + "/" + std::string(name);
}


/// `archive_path` is what is read, `named_as` the path whose name a single compressed file takes.
base::Status extract_from(ExtractContext& context, const std::string& archive_path, const std::string& named_as,
                          ArchiveKind kind) {
  base::Status walked;
  switch (kind.format) {
    case ArchiveFormat::zip: walked = extract_zip(context, archive_path); break;
    case ArchiveFormat::tar: {
      auto file = ArchiveFile::open(archive_path);
      if (!file) return base::fail(std::move(file.error()));
      LimitedReader reader(std::move(*file), context.control);
      walked = extract_tar(context, reader);
      break;
    }
    case ArchiveFormat::compressed: walked = extract_compressed(context, archive_path, named_as, kind); break;
    case ArchiveFormat::seven_zip: walked = extract_sevenz(context, archive_path); break;
    case ArchiveFormat::cab: walked = extract_cab(context, archive_path); break;
  }
  if (!walked) return walked;
  // Runs only when all members were written, and can still fail the extraction. The pause point
  // after it makes a cancellation that arrives during the last member count as well.
  if (auto released = release_folders(context); !released) return released;
  return pause_point_blocking(*context.control);
}

/// The open file as a path that the readers which open by path (7z, CAB) reach the same file through.
std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

/// The folder part and the name of a path ("" folder: the current one).
std::pair<std::string, std::string> split_path(const std::string& path) {
  // "/a/b.zip" gives "/a" and "b.zip", "/b.zip" gives "/" and "b.zip", and a bare "b.zip" gives
  // "." as its folder.
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

base::Status extract_archive(ExtractContext& context, const std::string& archive_path, ArchiveKind kind) {
  return extract_from(context, archive_path, archive_path, kind);
}

// "a.tar.gz" is first cut to "a.tar" and then to "a"; "a.b.zip" gives "a.b". ".zip" leaves nothing
// and "..." leaves "..", so both become "Archive".
std::string extract_folder_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? file_name : file_name.substr(0, dot);
  if (stem.size() >= 4 && base::ascii_lower(stem.substr(stem.size() - 4)) == ".tar") stem.remove_suffix(4);
  if (stem.empty() || stem == "." || stem == "..") return "Archive";
  return std::string(stem);
}

// The file is opened relative to the folder's descriptor and not by the full path again, so the
// two belong together even if the path changes in between.
base::Result<OpenedArchive> open_archive(const std::string& path) {
  const auto at_path = [](int code, std::string_view where) {
    return base::Error{os::error_kind(code), os::file_error_text(code) + " at path " + quoted_path(where)};
  };
  auto [folder_path, name] = split_path(path);
  // The archive's folder is where extracting "here" writes: opened as every destination is.
  auto folder = os::open_folder_from_root(folder_path);
  if (!folder && folder.error() == ELOOP) return base::fail(os::replaced_by_link(folder_path));
  if (!folder) return base::fail(at_path(folder.error(), folder_path));
  auto file = os::open_file_nofollow_at(folder->get(), name);
  if (!file) {
    // kNotRegularFile is not passed on to the error helpers; the message for it is built from
    // EINVAL.
    const int code = file.error() == os::kNotRegularFile ? EINVAL : file.error();
    return base::fail(at_path(code, path));
  }
  return OpenedArchive{std::move(*folder), std::move(*file), path};
}

base::Result<os::UniqueFd> open_destination(const std::string& path) {
  auto folder = os::open_folder_from_root(path);
  if (!folder && folder.error() == ELOOP) return base::fail(os::replaced_by_link(path));
  if (!folder) {
    return base::fail(os::error_kind(folder.error()),
                      os::file_error_text(folder.error()) + " at path " + quoted_path(path));
  }
  return std::move(*folder);
}

// extract_to_staging uses this path for error texts; its own file operations go by staging_item()
// and the relative name.
std::string Unpacked::payload_path() const { return joined(staging_.path(), kPayload); }

// Works in two phases: it lists the wanted moves, then performs them. A failure while listing
// leaves the list empty, so nothing is placed. A failure while moving stops the rest, but entries
// already moved stay and are in `names`, so a result can carry both names and a failure.
Placed Unpacked::place(const std::optional<std::string>& folder_name, vfs::OperationControl& control) {
  Placed placed;
  const std::string payload(kPayload);
  std::vector<std::pair<std::string, std::string>> moves;  // (path inside the staging, wanted name)
  if (folder_name) {
    moves.emplace_back(payload, *folder_name);
  } else if (auto inner = os::open_folder_nofollow_at(staging_.item(), payload); !inner) {
    placed.failure = base::Error{os::error_kind(inner.error()), os::file_error_text(inner.error())};
  } else {
    // All names are gathered before the first rename, because moving entries out of a folder while
    // it is being read makes the listing unreliable.
    os::FolderReader reader(inner->get());
    while (true) {
      auto entry = reader.next();
      if (!entry) {
        placed.failure = base::Error{os::error_kind(entry.error()), os::file_error_text(entry.error())};
        moves.clear();
        break;
      }
      if (!*entry) break;
      // One such name refuses the whole placement, not just its own entry.
      if (!base::is_valid_utf8((*entry)->name)) {
        placed.failure = base::Error{base::ErrorKind::invalid_input, "Invalid member name"};
        moves.clear();
        break;
      }
      moves.emplace_back(payload + "/" + (*entry)->name, (*entry)->name);
    }
    // Folder listings come in no fixed order; sorting makes the order of moves, and of `names`,
    // repeatable.
    std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  }
  for (const auto& [inner, name] : moves) {
    if (auto go_on = pause_point_blocking(control); !go_on) {
      placed.failure = std::move(go_on.error());
      break;
    }
    auto taken = staging_.publish(inner, name, operations_support::Staging::Naming::first_free);
    if (!taken) {
      placed.failure = std::move(taken.error());
      break;
    }
    // Records the name publish reports, which differs from the wanted one when that was taken.
    placed.names.push_back(std::move(*taken));
  }
  // Done after success and failure alike; published entries have already left the staging.
  placed.left = staging_.discard();
  return placed;
}

tl::expected<Unpacked, operations_support::StagedFailure> extract_to_staging(const OpenedArchive& archive, int destination,
                                                                    const std::string& destination_path,
                                                                    std::shared_ptr<vfs::OperationControl> control,
                                                                    operations_support::StagingJournal* journal) {
  using Failure = tl::unexpected<operations_support::StagedFailure>;
  // Checked before anything is created, so this failure has no staging to report.
  const auto kind = archive_kind_from_name(archive.path);
  if (!kind) return Failure({base::Error{base::ErrorKind::invalid_input, "Unsupported archive format"}, std::nullopt});
  auto staging = operations_support::Staging::create(destination, destination_path, operations_support::kExtractPrefix,
                                             operations_support::StagedKind::folder, journal);
  if (!staging) return Failure({std::move(staging.error()), std::nullopt});
  Unpacked unpacked(std::move(*staging));
  // A lambda, so that a failure at any step leads to the one discard below, by which time the
  // payload's descriptor is closed.
  const auto unpack = [&]() -> base::Status {
    const std::string payload(kPayload);
    if (auto made = os::create_folder_at(unpacked.staging_item(), payload, 0777); !made) {
      return base::fail(os::error_kind(made.error()),
                        os::file_error_text(made.error()) + " at path " + quoted_path(unpacked.payload_path()));
    }
    auto folder = os::open_folder_nofollow_at(unpacked.staging_item(), payload);
    if (!folder) {
      return base::fail(os::error_kind(folder.error()),
                        os::file_error_text(folder.error()) + " at path " + quoted_path(unpacked.payload_path()));
    }
    ExtractContext context;
    // Borrowed: `folder` keeps the descriptor open until extract_from returns.
    context.destination = folder->get();
    context.control = control;
    // Reading through the descriptor's path means a file put under the same name meanwhile is not
    // picked up; `archive.file` must stay open during the call. The name still comes from
    // `archive.path`, or a single compressed file would be named after a descriptor number.
    return extract_from(context, descriptor_path(archive.file.get()), archive.path, *kind);
  };
  if (auto unpacked_ok = unpack(); !unpacked_ok) {
    return Failure({std::move(unpacked_ok.error()), unpacked.discard()});
  }
  return unpacked;
}

}  // namespace archive_formats::extract
