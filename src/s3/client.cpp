/*
 * Builds the S3 transport through the remote layer; a failure passes on its message, prefixed, but
 * not its kind.
 */
#include "s3/client.h"

#include <utility>

namespace s3 {

base::Result<std::shared_ptr<remote::HttpTransport>> build_s3_client(runtime::WorkerPool& pool) {
  auto client = remote::HttpTransport::build(remote::with_user_agent({}), pool);
  if (!client) return base::fail("S3 connection failed: " + client.error().message);
  return client;
}

}  // namespace s3
