#include "analysis/content_digest.h"

#include <array>
#include <memory>
#include <optional>

#include <openssl/evp.h>

#include "operations/snapshot.h"
#include "vfs/pause_point.h"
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

/// The file opened for its digest, and its identity as opened where the location tells it.
struct OpenedFile {
  std::unique_ptr<vfs::ByteReader> reader;
  std::optional<std::string> identity;
};

base::Result<OpenedFile> open_listed(const std::shared_ptr<vfs::Vfs>& location, const vfs::FileMeta& entry,
                                     vfs::WalkListings* listings) {
  if (listings != nullptr) {
    auto walked = listings->open_read_for_walk(entry.path);
    if (walked && *walked) {
      OpenedFile opened{std::move(*walked), std::nullopt};
      if (const auto* described = dynamic_cast<const vfs::WalkedFileReader*>(opened.reader.get())) {
        vfs::FileMeta now;
        described->describe(now);
        opened.identity = std::move(now.version_tag);
      }
      return opened;
    }
    // Not opened from its folder (a link or another kind of item there now, or no reader of the walk's
    // own): the location's open answers, as it does without the walk.
  }
  auto opened = location->open_read_for_transfer(entry.path);
  if (!opened) return base::fail(std::move(opened.error()));
  return OpenedFile{std::move(opened->stream), std::move(opened->version_tag)};
}

}  // namespace

base::Result<std::string> content_digest(const std::shared_ptr<vfs::Vfs>& location, const vfs::FileMeta& entry,
                                         vfs::OperationControl& control, std::uint64_t& budget,
                                         runtime::WorkerPool& pool, vfs::WalkListings* listings) {
  if (entry.is_dir || entry.is_symlink) return base::fail(std::string(kDigestExcludesMessage));
  if (budget < entry.size) return base::fail(std::string(kBudgetReachedMessage));
  const operations::EntrySnapshot snapshot{entry, std::nullopt};
  if (auto same = operations::verify_unchanged(snapshot, location, entry.path, pool); !same) {
    return base::fail(std::move(same.error()));
  }
  auto opened = open_listed(location, entry, listings);
  if (!opened) return base::fail(std::move(opened.error()));
  // The path may have been traded for another item since the check: where the location tells the opened
  // file's identity, it must be the file listed, or not a byte of it is read.
  if (entry.version_tag && opened->identity && *opened->identity != *entry.version_tag) {
    return base::fail(operations::change_message(entry.path));
  }
  std::unique_ptr<vfs::ByteReader> reader = std::move(opened->reader);

  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  if (!context || sha256() == nullptr || EVP_DigestInit_ex(context.get(), sha256(), nullptr) != 1) {
    return base::fail("SHA-256 is unavailable");
  }
  // Every byte of the chunk is written by the read before it is digested: it is never cleared.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kDigestChunk);
  std::uint64_t read_total = 0;
  while (true) {
    if (auto go_on = vfs::pause_point(control); !go_on) return base::fail(std::move(go_on.error()));
    auto count = reader->read(buffer.get(), kDigestChunk);
    if (!count) return base::fail(std::move(count.error()));
    if (*count == 0) break;
    if (budget < *count) return base::fail(std::string(kBudgetReachedMessage));
    budget -= *count;
    read_total += *count;
    EVP_DigestUpdate(context.get(), buffer.get(), *count);
  }
  reader.reset();
  if (read_total != entry.size) return base::fail(std::string(kSizeChangedMessage));
  if (auto same = operations::verify_unchanged(snapshot, location, entry.path, pool); !same) {
    return base::fail(std::move(same.error()));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return hex_text(digest.data(), length);
}

}  // namespace analysis
