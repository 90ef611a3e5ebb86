#pragma once
/// A bucket of the loopback S3 peer for the S3 location's tests.

#include <chrono>
#include <memory>
#include <string>

#include "runtime/pool.h"
#include "s3/client.h"
#include "s3/requests.h"
#include "support/s3_peer.h"

namespace s3 {

/// The `Bucket` of `peer`'s bucket with its keys, under `prefix`.
inline Bucket peer_bucket(const testing_support::S3Peer& peer, std::string prefix = "") {
  Bucket bucket;
  bucket.connection.endpoint = peer.endpoint();
  bucket.connection.bucket = peer.keys().bucket;
  bucket.connection.region = peer.keys().region;
  bucket.connection.prefix = std::move(prefix);
  bucket.connection.access_key = peer.keys().access_key;
  bucket.secret_key = secrets::SecretText(std::string_view(peer.keys().secret_key));
  bucket.session_token = secrets::SecretText(std::string_view(peer.keys().session_token));
  bucket.client = build_s3_client(runtime::task_pool()).value();
  return bucket;
}

}  // namespace s3
