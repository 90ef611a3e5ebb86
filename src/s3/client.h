#pragma once
/// The HTTP client of an S3 connection.

#include <memory>

#include "base/result.h"
#include "remote/http_transport.h"
#include "runtime/pool.h"

namespace s3 {

/// A new HTTP client for one S3 connection: User-Agent "Plovik/0.9.6", redirects returned to the caller
/// unchanged (a signed request is never replayed elsewhere), 15 s to connect, and a failure after 60 s
/// without a byte moving. No network traffic. When the client cannot be built: "S3 connection failed: "
/// followed by the client's error text. Requests run on `pool`.
base::Result<std::shared_ptr<remote::HttpTransport>> build_s3_client(runtime::WorkerPool& pool);

}  // namespace s3
