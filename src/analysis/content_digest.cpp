#include "analysis/content_digest.h"

#include <array>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "operations_support/snapshot.h"
#include "vfs/pause_point.h"
#include "vfs/version_tags.h"
#include "vfs/walk.h"

namespace analysis {
namespace {

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex_text(const unsigned char* bytes, unsigned int length) {
  static constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2u);
  for (unsigned int index = 0; index < length; ++index) {
    text.push_back(kDigits[bytes[index] >> 4u]);
    text.push_back(kDigits[bytes[index] & 0x0fu]);
  }
  return text;
}

/// The algorithm, looked up once for the process: a lookup at each digest costs more than a small file's
/// whole digest. Null when the library has no SHA-256.
const EVP_MD* sha256() {
  static const EVP_MD* const algorithm = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return algorithm;
}

/// The file opened for its digest, its identity as opened where the location tells it, and, for a file
/// opened from its walk's folder, the reader that tells what the file and its name there are.
struct OpenedFile {
  std::unique_ptr<vfs::ByteReader> reader;
  std::optional<std::string> identity;
  const vfs::WalkedFileReader* walked = nullptr;
};

/// `entry` opened for reading once it is proved to be the file listed, unchanged. Opened from the walk's
/// folder, the open file's own status (read as it was opened) is that proof: nothing can come between it
/// and the bytes read. Anywhere else the location's check comes first, then its open.
base::Result<OpenedFile> open_listed(const std::shared_ptr<vfs::Vfs>& location, const vfs::FileMeta& entry,
                                     const operations_support::EntrySnapshot& snapshot, runtime::WorkerPool& pool,
                                     vfs::WalkListings* listings) {
  if (listings != nullptr) {
    auto walked = listings->open_read_for_walk(entry.path);
    if (walked && *walked) {
      const auto* described = dynamic_cast<const vfs::WalkedFileReader*>(walked->get());
      if (described == nullptr) {
        if (auto same = operations_support::verify_unchanged(snapshot, location, entry.path, pool); !same) {
          return base::fail(std::move(same.error()));
        }
        return OpenedFile{std::move(*walked), std::nullopt, nullptr};
      }
      vfs::FileMeta now;
      described->describe(now);
      if (!operations_support::entries_match(entry, now, operations_support::CompareMode::entry)) {
        return base::fail(operations_support::change_message(entry.path));
      }
      return OpenedFile{std::move(*walked), std::nullopt, described};
    }
    // Not opened from its folder (gone, a link or another kind of item there now, or no reader of the
    // walk's own): the location's check and open answer, as they do without the walk, so every refusal
    // reads as it does then.
  }
  if (auto same = operations_support::verify_unchanged(snapshot, location, entry.path, pool); !same) {
    return base::fail(std::move(same.error()));
  }
  auto opened = location->open_read_for_transfer(entry.path);
  if (!opened) return base::fail(std::move(opened.error()));
  return OpenedFile{std::move(opened->stream), std::move(opened->version_tag), nullptr};
}

/// Whether the name `entry` was listed by still holds it, unchanged, once its bytes are read: looked at in
/// the walk's folder by the name alone for a file opened there, else through the location. A look in the
/// folder that fails (the name gone, say) lets the location's check tell why, so the refusal reads as it
/// does without the walk; where that check finds the file all the same, the folder's answer stands.
base::Status still_listed(const std::shared_ptr<vfs::Vfs>& location, const vfs::FileMeta& entry,
                          const operations_support::EntrySnapshot& snapshot, runtime::WorkerPool& pool,
                          const OpenedFile& opened) {
  if (opened.walked == nullptr) return operations_support::verify_unchanged(snapshot, location, entry.path, pool);
  vfs::FileMeta now;
  if (auto seen = opened.walked->describe_at_name(now); !seen) {
    if (auto same = operations_support::verify_unchanged(snapshot, location, entry.path, pool); !same) return same;
    return base::fail(operations_support::change_message(entry.path));
  }
  if (!operations_support::entries_match(entry, now, operations_support::CompareMode::entry)) {
    return base::fail(operations_support::change_message(entry.path));
  }
  return {};
}

}  // namespace

base::Result<std::string> content_digest(const std::shared_ptr<vfs::Vfs>& location, const vfs::FileMeta& entry,
                                         vfs::OperationControl& control, std::uint64_t& budget,
                                         runtime::WorkerPool& pool, vfs::WalkListings* listings) {
  if (entry.is_dir || entry.is_symlink) return base::fail(std::string(kDigestExcludesMessage));
  if (budget < entry.size) return base::fail(budget_reached());
  const operations_support::EntrySnapshot snapshot{entry, std::nullopt};
  auto opened = open_listed(location, entry, snapshot, pool, listings);
  if (!opened) return base::fail(std::move(opened.error()));
  // Opened through the location, the path may have been traded for another item since the check: where the
  // location tells the opened file's identity, it must be the file listed, or not a byte of it is read.
  if (entry.version_tag && opened->identity && !vfs::same_version(opened->identity, entry.version_tag)) {
    return base::fail(operations_support::change_message(entry.path));
  }
  vfs::ByteReader& reader = *opened->reader;

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || sha256() == nullptr || EVP_DigestInit_ex(context.get(), sha256(), nullptr) != 1) {
    return base::fail("SHA-256 is unavailable");
  }
  // Every byte of the chunk is written by the read before it is digested: it is never cleared.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kDigestChunk);
  std::uint64_t read_total = 0;
  while (true) {
    if (auto go_on = vfs::pause_point(control); !go_on) return base::fail(std::move(go_on.error()));
    auto count = reader.read(buffer.get(), kDigestChunk);
    if (!count) return base::fail(std::move(count.error()));
    if (*count == 0) break;
    if (budget < *count) return base::fail(budget_reached());
    budget -= *count;
    read_total += *count;
    EVP_DigestUpdate(context.get(), buffer.get(), *count);
  }
  if (read_total != entry.size) return base::fail(std::string(kSizeChangedMessage));
  if (auto same = still_listed(location, entry, snapshot, pool, *opened); !same) {
    return base::fail(std::move(same.error()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex_text(digest.data(), length);
}

}  // namespace analysis
