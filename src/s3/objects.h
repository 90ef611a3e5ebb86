#pragma once
/// Single-object requests of the S3 location: the conditional PUT (the key must be free), the conditional
/// DELETE (the object must still have its strong ETag), the GET of the version just inspected, the upload
/// step behind the write stream, and `written_etags`, the record of what this location created.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "remote/http_transport.h"
#include "remote/upload.h"
#include "s3/requests.h"
#include "vfs/streams.h"

namespace runtime {
class WorkerPool;
}

namespace s3 {

/// The largest object one PUT may write.
inline constexpr std::uint64_t kUploadLimitBytes = 5'368'709'120;
inline constexpr std::string_view kUploadLimitMessage =
    "S3: uploads larger than 5 GiB need multipart upload, which is not supported yet";

/// PUT with "If-None-Match: *" of `body` (text, or a source of `length` bytes). Records the answered ETag
/// in `written_etags` and returns it; an answer without a usable ETag records nothing.
[[nodiscard]] base::Result<std::string> put_object(const Bucket& bucket, remote::HttpRequest body,
                                                   const std::string& path, std::string_view payload_hash,
                                                   std::uint64_t length);

/// DELETE with "If-Match: {etag}", refused before any request unless `etag` is strong. Success removes the
/// path's entry from `written_etags`.
[[nodiscard]] base::Status delete_object(const Bucket& bucket, const std::string& path, const std::string& etag);

/// A reader of the object at `path` in the version a HEAD just saw (GET with "If-Match" when it had an
/// ETag); only a 200 answer is read. The ETag is handed back as the reader's identity.
[[nodiscard]] base::Result<vfs::TransferReader> get_object(const Bucket& bucket, const std::string& path);
/// `get_object` of the object whose entry `meta` was already read (a listing's): no HEAD, the GET bound to
/// that entry's ETag.
[[nodiscard]] base::Result<vfs::TransferReader> get_listed_object(const Bucket& bucket, const std::string& path,
                                                                  const vfs::FileMeta& meta);

/// The upload step: hashes the spool, PUTs it conditionally in 4 KiB chunks, and deletes the new object
/// again by its ETag when the writer was dropped while the PUT ran.
[[nodiscard]] base::Status upload_spooled(const Bucket& bucket, const std::string& path, remote::SpooledUpload upload);

/// Opens the write stream of a new object: refuses folder paths and existing keys (a HEAD answered 404
/// means free), then starts the upload bridge with the 5 GiB limit.
[[nodiscard]] base::Result<vfs::TransferWriter> open_object_writer(const Bucket& bucket, const std::string& path,
                                                                   runtime::WorkerPool& pool);

/// True when `key` equals `prefix`, or `prefix` is non-empty, ends in "/" and begins `key`.
bool key_in_prefix(std::string_view key, std::string_view prefix);

}  // namespace s3
