/*
 * Turns an archive into a Listing: entries that carry what is needed to find each member again
 * and, for compressed TARs, some small contents kept in memory. list_archive picks the routine by
 * kind; ZIP, 7z and CAB work from their file tables, while TARs and compressed streams are read
 * through a BudgetReader. A read refused by the budget comes back as an error, and spent() tells
 * the caller whether to end with an incomplete listing or to fail. Held contents are counted in
 * the listing and process-wide, and both counts must change together.
 */
#include "archive_formats/listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "archive_formats/cab_reader.h"
#include "archive_formats/decoders.h"
#include "archive_formats/tar_reader.h"
#include "base/unicode.h"

namespace archive_formats::formats {
namespace {

enum class TarSource { stored, compressed };

bool is_readme(std::string_view file_name) {
  const std::string lower = base::ascii_lower(file_name);
  // The first dot splits the name, so "readme.en.md" has the extension "en.md" and is not taken,
  // while "README" and "README.md" are.
  const auto dot = lower.find('.');
  const std::string_view stem = std::string_view(lower).substr(0, dot);
  const std::string_view extension = dot == std::string::npos ? std::string_view() : std::string_view(lower).substr(dot + 1);
  if (stem != "readme") return false;
  for (const char* known : {"", "md", "markdown", "txt", "rst", "org"}) {
    if (extension == known) return true;
  }
  return false;
}

/// Keeps the bytes of a small readme or image near the top of a compressed TAR, so that showing it later
/// needs no second pass through the stream. A read failure is the listing's to handle.
base::Status hold_content(tar::Reader& reader, const ArchiveMember& member, Listing& listing) {
  const std::uint64_t size = member.size.value_or(0);
  const auto path = normalize_member_path(base::to_display_utf8(member.name));
  if (!path) return {};
  const auto depth = static_cast<std::size_t>(std::count(path->begin(), path->end(), '/'));
  const std::string file_name = path->substr(path->rfind('/') + 1);
  // Depth counts the slashes: "a/b/c.png" has 2 and may be held, "a/b/c/d.png" has 3 and may not.
  // An older copy of the same path still counts against the caps here.
  if (listing.cached_bytes + size > kTableContentCap || depth > 2 ||
      CACHED_CONTENT_BYTES.load() + size > kProcessContentCap) {
    return {};
  }
  const bool readme = is_readme(file_name);
  if (readme) {
    if (size > (1u << 20)) return {};
  } else {
    if (!has_image_extension(file_name) || size > (12u << 20)) return {};
    // When an image path occurs twice, the later copy replaces the held one only if it has a time
    // and the held one has none or an older one. A later readme replaces the held one regardless
    // of time.
    const auto held = listing.contents.find(*path);
    if (held != listing.contents.end() &&
        !(member.modified && (!held->second.modified || *held->second.modified < *member.modified))) {
      return {};
    }
  }
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
  std::size_t filled = 0;
  while (filled < bytes->size()) {
    auto got = reader.read_data(bytes->data() + filled, bytes->size() - filled);
    if (!got) return base::fail(std::move(got.error()));
    // The data ended before the declared size, so nothing is held and no count has changed yet;
    // the listing goes on.
    if (*got == 0) return {};
    filled += *got;
  }
  // The replaced copy leaves both counts before the new one enters. Replacing 300 bytes with 500
  // thus raises each count by 200.
  if (const auto held = listing.contents.find(*path); held != listing.contents.end()) {
    const std::uint64_t old = held->second.bytes->size();
    listing.cached_bytes -= old;
    CACHED_CONTENT_BYTES.fetch_sub(old);
  }
  listing.cached_bytes += size;
  CACHED_CONTENT_BYTES.fetch_add(size);
  listing.contents[*path] = MemberContent{member.modified, std::move(bytes)};
  return {};
}

/// Gives the bytes a failed listing held back to the process-wide count.
void release_content(Listing& listing) {
  CACHED_CONTENT_BYTES.fetch_sub(listing.cached_bytes);
  // Zeroed so that the same bytes cannot be subtracted again; a MemberTable subtracts cached_bytes
  // when it is destroyed.
  listing.cached_bytes = 0;
  listing.contents.clear();
}

/// Takes the items of a TAR into `listing`, stopping (incomplete) at the item limit or a spent budget.
base::Status take_tar_items(tar::Reader& reader, const BudgetReader& budget, TarSource kind,
                            const BudgetSettings& settings, Listing& listing) {
  std::uint64_t count = 0;
  while (true) {
    // Tested before next(), so a limit of 3 allows three items, metadata records included.
    if (count >= settings.max_items) {
      listing.complete = false;
      return {};
    }
    // Counted before metadata records are skipped, so the ordinal is the position in the sequence
    // of next() calls: a file after one metadata record gets 1.
    const std::uint64_t ordinal = count++;
    auto item = reader.next();
    if (!item) {
      // A spent budget keeps the entries taken so far. A superseded listing leaves spent() false
      // and fails, as corrupt data does.
      if (budget.spent()) {
        listing.complete = false;
        return {};
      }
      return base::fail(std::move(item.error()));
    }
    if (!*item) return {};
    const tar::Entry& entry = **item;
    const ArchiveMember member = archive_reader::tar_member(entry);
    const MemberKind member_kind = member.kind;
    if (member_kind == MemberKind::metadata) continue;
    // Stays empty for folders and special members, which have no data to read back.
    std::optional<MemberSource> source;
    if (member_kind == MemberKind::file || member_kind == MemberKind::contiguous) {
      if (kind == TarSource::stored) {
        source = StoredSource{entry.data_offset};
      } else {
        source = CompressedTarSource{ordinal, entry.data_offset};
      }
    }
    // Added before its content is read, so the member stays listed even if the budget runs out
    // during hold_content.
    add_member(listing.entries, member, std::move(source));
    if (kind == TarSource::compressed && (member_kind == MemberKind::file || member_kind == MemberKind::contiguous)) {
      if (auto held = hold_content(reader, member, listing); !held) {
        if (budget.spent()) {
          listing.complete = false;
          return {};
        }
        return base::fail(std::move(held.error()));
      }
    }
  }
}

base::Result<Listing> list_zip(ArchiveFile& file) {
  auto directory = zip::read_directory(file);
  if (!directory) return base::fail(std::move(directory.error()));
  Listing listing{{}, new_entries(), {}, 0, true};
  for (std::size_t i = 0; i < directory->entries.size(); ++i) {
    const zip::Entry& entry = directory->entries[i];
    auto member = archive_reader::zip_member(entry);
    if (!member) return base::fail(std::move(member.error()));
    if (entry.is_encrypted()) {
      auto data = zip::locate_data(file, entry);
      if (!data) return base::fail(std::move(data.error()));
      if (entry.aes && entry.aes->strength >= 1 && entry.aes->strength <= 3) {
        // The salt is 8, 12 or 16 bytes for strength 1, 2 or 3, followed by a 2-byte password
        // check and, after the data, a 10-byte authentication code, hence the minimum of salt +
        // 12. Strength 3 needs at least 28 bytes and reads 18. This branch ends in an error either
        // way; reading the head first lets a truncated archive report its early end instead of the
        // encryption.
        const std::size_t salt = 4 + 4 * std::size_t{entry.aes->strength};
        if (entry.compressed_size < salt + 12) return base::fail("Compressed size of AES data is invalid");
        std::string head(salt + 2, '\0');
        file.seek(*data);
        auto got = read_full(file, head.data(), head.size());
        if (!got) return base::fail(std::move(got.error()));
        if (*got != head.size()) return base::fail(base::ErrorKind::invalid_input, "unexpected end of ZIP archive");
        return base::fail(base::ErrorKind::unsupported, "AES-encrypted ZIP archives require an external application");
      }
    }
    add_member(listing.entries, *member, ZipSource{i, entry.is_encrypted()});
  }
  // Moved only after the loop, whose entries refer into it. ZipSource stores indexes into this
  // directory, so its order must not change.
  listing.directory = std::make_shared<const zip::Directory>(std::move(*directory));
  return listing;
}

base::Result<Listing> list_sevenz(ArchiveFile& file) {
  auto header = sevenz::read_header(file);
  if (!header) return base::fail(std::move(header.error()));
  Listing listing{{}, new_entries(), {}, 0, true};
  std::vector<std::uint64_t> block_totals(header->folder_count, 0);
  for (std::size_t i = 0; i < header->files.size(); ++i) {
    const sevenz::File& entry = header->files[i];
    if (entry.is_anti) continue;
    std::optional<MemberSource> source = EmptySource{};
    if (entry.has_stream && entry.folder && entry.size > 0) {
      // Must come before block_totals is indexed, since the folder number is read from the
      // archive.
      if (*entry.folder >= header->folder_count) {
        return base::fail(base::ErrorKind::invalid_input, "invalid 7z block index");
      }
      std::uint64_t& total = block_totals[*entry.folder];
      // Takes the total before this file is added, which is the size of the files ahead of it in
      // the block: files of 100 and 50 bytes in one folder get 0 and 100.
      source = SevenZSource{i, total};
      total = entry.size > UINT64_MAX - total ? UINT64_MAX : total + entry.size;
    }
    add_member(listing.entries, archive_reader::sevenz_member(entry), std::move(source));
  }
  listing.directory = std::make_shared<const sevenz::Header>(std::move(*header));
  return listing;
}

base::Result<Listing> list_cab(const std::string& path) {
  auto files = cab::list(path);
  if (!files) return base::fail(std::move(files.error()));
  Listing listing{{}, new_entries(), {}, 0, true};
  std::unordered_map<std::uint32_t, std::uint64_t> folder_totals;
  for (const cab::File& file : *files) {
    // A folder seen for the first time starts at 0; each file records the bytes ahead of it in its
    // folder before adding its own.
    std::uint64_t& total = folder_totals[file.folder];
    ArchiveMember member{file.size, file.modified, file.name, std::nullopt, MemberKind::file};
    add_member(listing.entries, member, CabSource{file.name, file.folder, file.index, total});
    total += file.size;
  }
  return listing;
}

base::Result<Listing> list_tar(ArchiveFile& file, const BudgetSettings& settings) {
  Listing listing{{}, new_entries(), {}, 0, true};
  BudgetReader budget_reader(file, ListingBudget::begin(settings));
  // Seeks go straight to the file, past budget_reader, so bytes jumped over do not count towards
  // the byte cap.
  tar::Reader reader(budget_reader, [&file](std::uint64_t offset) { file.seek(offset); });
  if (auto taken = take_tar_items(reader, budget_reader, TarSource::stored, settings, listing); !taken) {
    return base::fail(std::move(taken.error()));
  }
  return listing;
}

base::Result<Listing> list_compressed(const std::string& path, std::unique_ptr<ArchiveFile> file,
                                      std::optional<os::Timestamp> modified, Codec codec, bool tar_by_name,
                                      const BudgetSettings& settings) {
  std::optional<std::int64_t> modified_ms;
  // Times before 1970 are dropped. 1 second and 500,000,000 nanoseconds become 1500 ms.
  if (modified && modified->seconds >= 0) modified_ms = modified->seconds * 1000 + modified->nanoseconds / 1'000'000;
  auto decoder = open_decoder(codec, std::move(file));
  if (!decoder) return base::fail(std::move(decoder.error()));
  BudgetReader budget_reader(**decoder, ListingBudget::begin(settings));

  std::string head(512, '\0');
  auto got = read_full(budget_reader, head.data(), head.size());
  if (!got) return base::fail(std::move(got.error()));
  head.resize(*got);
  const bool is_tar = tar_by_name || tar::has_ustar_magic(head);
  // Puts the 512 bytes read for the TAR check back in front, so the TAR reader or the byte count
  // starts at the beginning of the stream.
  PrefixedReader stream(std::move(head), budget_reader);

  Listing listing{{}, new_entries(), {}, 0, true};
  if (!is_tar) {
    std::uint64_t size = 0;
    auto counted = count_stream_bytes(stream);
    if (counted) {
      size = *counted;
    } else if (budget_reader.spent()) {
      // budget_reader lies beneath the prefix, so its count already includes the head; the size is
      // what was read before the budget ran out.
      size = budget_reader.delivered();
      listing.complete = false;
    } else {
      return base::fail(std::move(counted.error()));
    }
    add_member(listing.entries, archive_reader::stream_member(path, size, modified_ms), WholeStreamSource{});
    return listing;
  }
  tar::Reader reader(stream);
  if (auto taken = take_tar_items(reader, budget_reader, TarSource::compressed, settings, listing); !taken) {
    release_content(listing);
    return base::fail(std::move(taken.error()));
  }
  return listing;
}

}  // namespace

ListingBudget ListingBudget::begin(const BudgetSettings& settings) {
  ListingBudget budget;
  // Only the address is kept, so the settings must outlive the budget. The default argument of
  // list_archive lives until that call's full expression ends.
  budget.settings_ = &settings;
  budget.generation_ = LISTING_GENERATION.fetch_add(1) + 1;
  budget.start_ = settings.clock();
  return budget;
}

base::Status ListingBudget::check(std::uint64_t delivered) const {
  const auto elapsed = settings_->clock() - start_;
  // Tested ahead of the caps, so a listing that is both superseded and over its time fails rather
  // than ending incomplete. With the default delay, a newer listing does not stop this one during
  // its first 500 ms.
  if (elapsed > settings_->supersede_after && LISTING_GENERATION.load() != generation_) {
    return base::fail(kSuperseded);
  }
  if (delivered > settings_->byte_cap || elapsed > settings_->time_cap) {
    return base::fail(base::ErrorKind::limit, kBudgetSpent);
  }
  return {};
}

base::Result<std::size_t> BudgetReader::read(char* buffer, std::size_t size) {
  // The check sees only bytes already delivered, so the last permitted read may carry the count
  // past the cap; the next one is refused.
  if (auto allowed = budget_.check(delivered_); !allowed) {
    spent_ = allowed.error().kind == base::ErrorKind::limit;
    return base::fail(std::move(allowed.error()));
  }
  auto got = inner_.read(buffer, size);
  if (got) delivered_ += *got;
  return got;
}

base::Result<std::uint64_t> count_stream_bytes(vfs::ByteReader& reader) {
  std::array<char, 8192> buffer;
  std::uint64_t total = 0;
  while (true) {
    auto got = reader.read(buffer.data(), buffer.size());
    if (!got) return base::fail(std::move(got.error()));
    if (*got == 0) return total;
    total += *got;
  }
}

base::Result<Listing> list_archive(const std::string& path, std::unique_ptr<ArchiveFile> file,
                                   std::optional<os::Timestamp> modified, ArchiveKind kind,
                                   const BudgetSettings& settings) {
  // Only the compressed case takes over the file, because its decoder owns it; the CAB case works
  // from the path. ZIP, 7z and CAB ignore the settings and take no generation, so they never
  // supersede a running listing.
  switch (kind.format) {
    case ArchiveFormat::zip: return list_zip(*file);
    case ArchiveFormat::tar: return list_tar(*file, settings);
    case ArchiveFormat::seven_zip: return list_sevenz(*file);
    case ArchiveFormat::cab: return list_cab(path);
    case ArchiveFormat::compressed:
      return list_compressed(path, std::move(file), modified, kind.codec, kind.tar, settings);
    default: break;
  }
  return base::fail(base::ErrorKind::unsupported, "this kind of archive cannot be listed");
}

}  // namespace archive_formats::formats
