/*
 * Uploads, deletes and downloads single objects with signed requests that carry ETag conditions.
 * For an upload, open_object_writer checks the destination and gives spawn_upload a callback;
 * upload_spooled then hashes the spool, sends it through put_object, and calls delete_object if
 * the upload was cancelled meanwhile. A download takes its metadata from head_object or from the
 * caller, and get_listed_object ties the GET to that version when a tag is known. put_object and
 * delete_object share the bucket's map of written ETags and change it under its lock, after the
 * request has returned.
 */
#include "s3/objects.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "remote/body_reader.h"

namespace s3 {
namespace {

// Besides the buffer size, this sets how much is hashed between two tests of the cancelled flag.
constexpr std::size_t kHashPiece = 262'144;

base::Result<std::string> url_of(const Bucket& bucket, const std::string& path) {
  auto key = object_key(bucket.connection, path);
  if (!key) return base::fail(std::move(key.error()));
  return object_url(bucket.connection, *key);
}

// The SHA-256 of the whole spool, read from its start; the cancelled flag is tested before each piece.
base::Result<std::string> hash_spool(remote::SpooledUpload& upload) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(kHashPiece);
  while (true) {
    if (upload.is_cancelled()) return base::cancelled();
    auto read = upload.file.read(buffer.data(), buffer.size());
    if (!read) return base::fail(std::move(read.error()));
    if (*read == 0) break;
    EVP_DigestUpdate(context.get(), buffer.data(), *read);
  }
  // The upload reads the same file next. Without the rewind it would start at the end and find no
  // bytes to send.
  if (auto rewound = upload.file.rewind(); !rewound) return base::fail(std::move(rewound.error()));
  if (upload.is_cancelled()) return base::cancelled();
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0x3f becomes "3f".
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0xF]);
  }
  return text;
}

}  // namespace

// A prefix without a final slash matches only itself: "a/b" does not take in "a/bc", while "a/"
// takes in "a/b". An empty prefix matches only an empty key.
bool key_in_prefix(std::string_view key, std::string_view prefix) {
  if (key == prefix) return true;
  return !prefix.empty() && prefix.ends_with('/') && key.starts_with(prefix);
}

// The hash and the length must describe exactly the bytes the body delivers, as the hash goes into
// the signed request. The length is used only for a body with a source.
base::Result<std::string> put_object(const Bucket& bucket, remote::HttpRequest body, const std::string& path,
                                     std::string_view payload_hash, std::uint64_t length) {
  auto url = url_of(bucket, path);
  if (!url) return base::fail(std::move(url.error()));
  body.method = "PUT";
  body.url = std::move(*url);
  // Asks the service to store the object only if the key is still free. This covers the time
  // between the caller's existence check and the PUT.
  body.headers.emplace_back("if-none-match", "*");
  if (body.source) body.source_size = length;
  auto response = send_signed(bucket, std::move(body), payload_hash);
  if (!response) return base::fail(std::move(response.error()));
  response->body.close();
  const auto etag = header_value(response->headers, "etag");
  // The tag is needed later as an if-match value, so it must be present and fit for a header. On
  // this error the object may already be stored, hence the wording.
  if (!etag || etag->empty() || !is_header_text(*etag)) {
    return base::fail("S3: upload completed without an ETag; inspect the object before retrying");
  }
  // Taken only now, so that the lock is not held during the transfer.
  auto guard = bucket.written_etags->lock.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  bucket.written_etags->etags.insert_or_assign(path, *etag);
  return *etag;
}

base::Status delete_object(const Bucket& bucket, const std::string& path, const std::string& etag) {
  // If-Match compares strongly, so a weak tag (W/"...") would never match. The condition keeps the
  // delete from removing a version other than the one the caller knows.
  if (!is_strong_etag(etag)) {
    return base::fail(base::ErrorKind::other, "S3: cannot safely delete an object without a strong ETag");
  }
  auto url = url_of(bucket, path);
  if (!url) return base::fail(std::move(url.error()));
  remote::HttpRequest request = make_request("DELETE", std::move(*url));
  request.headers.emplace_back("if-match", etag);
  auto response = send_signed(bucket, std::move(request), kEmptyPayloadHash);
  if (!response) return base::fail(std::move(response.error()));
  response->body.close();
  auto guard = bucket.written_etags->lock.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  // Reached only when the request succeeded; a path that was never recorded is no error.
  bucket.written_etags->etags.erase(path);
  return {};
}

base::Result<vfs::TransferReader> get_object(const Bucket& bucket, const std::string& path) {
  auto meta = head_object(bucket, path);
  if (!meta) return base::fail(std::move(meta.error()));
  return get_listed_object(bucket, path, *meta);
}

base::Result<vfs::TransferReader> get_listed_object(const Bucket& bucket, const std::string& path,
                                                    const vfs::FileMeta& meta) {
  if (meta.is_dir) return base::fail("S3: a prefix is not a file");
  auto url = url_of(bucket, path);
  if (!url) return base::fail(std::move(url.error()));
  remote::HttpRequest request = make_request("GET", std::move(*url));
  // If the object changed since its metadata was read, the condition fails and no bytes of another
  // version are delivered. Without a tag the GET is unconditional.
  if (meta.version_tag) request.headers.emplace_back("if-match", *meta.version_tag);
  auto response = send_signed(bucket, std::move(request), kEmptyPayloadHash);
  if (!response) return base::fail(std::move(response.error()));
  // Other success codes are refused too: a 206 would carry only part of the object.
  if (response->status != 200) {
    response->body.close();
    return base::fail("S3: expected a complete object download");
  }
  // A transport failure while reading clears the bucket's connected flag.
  auto reader = std::make_unique<remote::HttpBodyReader>(
      std::move(response->body),
      [connected = bucket.connected](const base::Error& error) { return body_failure(connected, error); });
  return vfs::TransferReader{std::move(reader), nullptr, meta.version_tag};
}

// Reads the spool twice: once for the hash, which the request needs before its body is sent, and
// once for the body itself.
base::Status upload_spooled(const Bucket& bucket, const std::string& path, remote::SpooledUpload upload) {
  auto digest = hash_spool(upload);
  if (!digest) return base::fail(std::move(digest.error()));
  remote::HttpRequest body;
  os::SpoolFile* file = &upload.file;
  // Reads through a pointer into the local upload, which stays alive until put_object has
  // returned. An empty optional reports a read error, distinct from 0 bytes at the end.
  body.source = [file](char* buffer, std::size_t size) -> std::optional<std::size_t> {
    auto read = file->read(buffer, size);
    if (!read) return std::nullopt;
    return *read;
  };
  auto etag = put_object(bucket, std::move(body), path, *digest, upload.size);
  if (!etag) return base::fail(std::move(etag.error()));
  if (!upload.is_cancelled()) return {};
  // The writer was dropped while the PUT ran: the object must not stay behind.
  if (auto removed = delete_object(bucket, path, *etag); !removed) {
    return base::fail(base::ErrorKind::cancelled,
                      "cancelled; could not clean uploaded object: " + removed.error().message);
  }
  return base::cancelled();
}

base::Result<vfs::TransferWriter> open_object_writer(const Bucket& bucket, const std::string& path,
                                                     runtime::WorkerPool& pool) {
  if (auto checked = check_location_path(path); !checked) return base::fail(std::move(checked.error()));
  if (path.ends_with('/')) return base::fail(base::ErrorKind::invalid_input, "S3: choose an object name");
  auto existing = head_object(bucket, path);
  if (existing) return base::fail(base::ErrorKind::already_exists, "S3: destination already exists");
  // Only a clear "not found" lets the upload go on; after another error it is unknown whether the
  // object exists.
  if (existing.error().kind != base::ErrorKind::not_found) return base::fail(std::move(existing.error()));
  remote::UploadOptions options;
  options.limit = remote::UploadLimit{kUploadLimitBytes, std::string(kUploadLimitMessage)};
  // Bucket and path are captured by value, so the callback does not depend on the caller's
  // references after this function returns.
  return remote::spawn_upload(pool, std::move(options), [bucket, path](remote::SpooledUpload upload) {
    return upload_spooled(bucket, path, std::move(upload));
  });
}

}  // namespace s3
