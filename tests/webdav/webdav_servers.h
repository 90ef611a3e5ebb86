#pragma once
/// Servers of WebDAV tests: the request layer's view of a collection address.

#include <string>

#include "remote/http_transport.h"
#include "runtime/pool.h"
#include "webdav/requests.h"

namespace webdav_testing {

/// A `Server` for the collection at `collection` (an address ending with "/"), with its own client on `pool`.
inline webdav::Server server_at(runtime::WorkerPool& pool, const std::string& collection, const std::string& user = "",
                                const std::string& password = "") {
  webdav::Server server;
  server.connection.target = "webdav:" + std::string(64, '0');
  server.connection.endpoint = collection;
  server.connection.username = user;
  server.password = secrets::SecretText(std::string_view(password));
  server.collection = *remote::parse_url(collection);
  server.transport = *remote::HttpTransport::build(remote::with_user_agent({}), pool);
  return server;
}

}  // namespace webdav_testing
