#pragma once
/// Listing an archive once into the parts of its member table, and the reading budget that bounds the
/// listings which must read through a whole TAR or compressed stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>

#include "archive_formats/archive_file.h"
#include "archive_formats/kinds.h"
#include "archive_formats/member_table.h"
#include "archive_formats/sevenz_reader.h"
#include "archive_formats/zip_reader.h"
#include "base/result.h"
#include "os/files.h"
#include "vfs/streams.h"

namespace archive_formats::formats {

/// Incremented by every TAR or compressed-stream listing as it starts: the newest such listing wins, and
/// older ones give up once they have run for the supersede delay.
inline std::atomic<std::uint64_t> LISTING_GENERATION{0};
/// The bytes held in memory by all member tables alive in the process.
inline std::atomic<std::uint64_t> CACHED_CONTENT_BYTES{0};

inline constexpr std::uint64_t kMaxTarItems = 1'000'000;
inline constexpr const char* kBudgetSpent = "listing budget spent";
inline constexpr const char* kSuperseded = "listing superseded by another archive";

/// Member bytes a compressed-TAR listing may keep in memory, per table and in the whole process.
inline constexpr std::uint64_t kTableContentCap = 48ull << 20;
inline constexpr std::uint64_t kProcessContentCap = 128ull << 20;

/// The limits of one listing. The clock and the caps are settings so that tests need not wait or read
/// gigabytes.
struct BudgetSettings {
  std::uint64_t byte_cap = std::uint64_t{2} << 30;
  std::chrono::nanoseconds time_cap = std::chrono::seconds(10);
  std::chrono::nanoseconds supersede_after = std::chrono::milliseconds(500);
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
  std::uint64_t max_items = kMaxTarItems;
};

/// The budget of one listing: its generation and the instant it began.
class ListingBudget {
 public:
  /// Takes the next generation and notes the start.
  static ListingBudget begin(const BudgetSettings& settings);

  /// Fails with "listing superseded by another archive" once a newer listing has begun and this one has
  /// run longer than the supersede delay; with "listing budget spent" (kind `limit`) once more than the byte
  /// cap was delivered or the time cap has passed.
  base::Status check(std::uint64_t delivered) const;

 private:
  const BudgetSettings* settings_ = nullptr;
  std::uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point start_;
};

/// A reader that checks the budget before every read and counts the bytes delivered.
class BudgetReader final : public vfs::ByteReader {
 public:
  BudgetReader(vfs::ByteReader& inner, ListingBudget budget) : inner_(inner), budget_(budget) {}
  base::Result<std::size_t> read(char* buffer, std::size_t size) override;
  std::uint64_t delivered() const { return delivered_; }
  /// True once a read was refused because the budget was spent (kind `limit`), not superseded: a listing
  /// whose reader failed after that ends incomplete instead of failing.
  bool spent() const { return spent_; }

 private:
  vfs::ByteReader& inner_;
  ListingBudget budget_;
  std::uint64_t delivered_ = 0;
  bool spent_ = false;
};

/// What the member readers need to find a member again; none for TAR, compressed streams and CAB.
using FormatDirectory =
    std::variant<std::monostate, std::shared_ptr<const zip::Directory>, std::shared_ptr<const sevenz::Header>>;

/// The parts of a member table that a listing produces.
struct Listing {
  FormatDirectory directory;
  Entries entries;
  std::unordered_map<std::string, MemberContent> contents;
  std::uint64_t cached_bytes = 0;
  bool complete = true;
};

/// The member table of one archive state: its listing and the size and modification time of the file it
/// was built from. Its held bytes leave the process-wide count when it is dropped.
struct MemberTable {
  Listing listing;
  std::uint64_t archive_size = 0;
  std::optional<os::Timestamp> archive_modified;

  MemberTable(Listing listing, std::uint64_t size, std::optional<os::Timestamp> modified)
      : listing(std::move(listing)), archive_size(size), archive_modified(modified) {}
  MemberTable(const MemberTable&) = delete;
  MemberTable& operator=(const MemberTable&) = delete;
  ~MemberTable() { CACHED_CONTENT_BYTES.fetch_sub(listing.cached_bytes); }
};

/// Lists the archive `file` (opened from `path`, last written at `modified`) as `kind` says. Blocks; run on
/// the blocking pool. Nothing partial survives a failure.
base::Result<Listing> list_archive(const std::string& path, std::unique_ptr<ArchiveFile> file,
                                   std::optional<os::Timestamp> modified, ArchiveKind kind,
                                   const BudgetSettings& settings = {});

/// The number of bytes up to the end of `reader`, read in 8 KiB steps and kept nowhere.
base::Result<std::uint64_t> count_stream_bytes(vfs::ByteReader& reader);

}  // namespace archive_formats::formats
