#pragma once
/// A private lighttpd with mod_webdav on a free loopback port: its own configuration and files in a
/// temporary folder, Basic authorization for one user, the collection at /dav/. Started once per test
/// program and stopped by its process id (and by the kernel should the test program die first).

#include <memory>
#include <string>
#include <vector>

#include "runtime/pool.h"
#include "support/temp_dir.h"
#include "webdav/webdav_fs.h"

namespace webdav_testing {

inline constexpr const char* kDavUser = "dav-user";
inline constexpr const char* kDavPassword = "dav pass:word";

class LighttpdPeer {
 public:
  LighttpdPeer();
  ~LighttpdPeer();
  LighttpdPeer(const LighttpdPeer&) = delete;
  LighttpdPeer& operator=(const LighttpdPeer&) = delete;

  /// The peer of this test program, started on first use; null with `failure()` set when it cannot start.
  static LighttpdPeer& shared();

  bool running() const { return pid_ > 0 && port_ > 0; }
  const std::string& failure() const { return failure_; }
  int port() const { return port_; }
  /// "http://127.0.0.1:{port}/dav/".
  std::string collection() const;
  /// The folder the collection serves.
  std::string root() const { return dir_.str() + "/www/dav"; }

  /// The requests the server has answered so far, oldest first, each as "METHOD /path" (the path as sent,
  /// without its query). The server writes its log in its own time: wait for a request's line before
  /// counting what came before it.
  std::vector<std::string> requests() const;

  /// A new location of the collection with the peer's credentials, its requests on `pool`.
  std::shared_ptr<webdav::WebDavFs> location(runtime::ElasticPool& pool, const std::string& password = kDavPassword) const;

 private:
  testing_support::TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
  std::string failure_;
};

}  // namespace webdav_testing
