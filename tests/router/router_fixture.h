/*
 * Builds the router that the tests share and keeps hold of every fake behind it, so a test can
 * prepare a backend, call the router and then look at what reached the fake. Opening an archive
 * and transfers between backends are replaced by callbacks that only count or record. The
 * callbacks write to members of the fixture, so the router must not be used after the fixture is
 * gone.
 */
#pragma once
// A router over fake backends, with helpers that open sessions in its maps.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes.h"
#include "router/router.h"

namespace router_testing {

// Two connection ids of 64 letters. kIdA sorts before kIdB, which tests of key order rely on.
inline const std::string kIdA(64, 'a');
inline const std::string kIdB(64, 'b');

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // Gives the root and the stick their labels, so / is shown as System.
    volume_names->replace({{"/", "System"}, {"/media/u/STICK", "STICK"}});
    router::RouterParts parts;
    parts.local = local;
    parts.recycle_bin = bin;
    parts.devices = devices;
    parts.volume_names = volume_names;
    // Each call builds a new fake, so archives_opened tells a cache miss from a hit.
    parts.open_archive = [this](const std::string&) -> base::Result<std::shared_ptr<vfs::Vfs>> {
      ++archives_opened;
      return std::shared_ptr<vfs::Vfs>(std::make_shared<Forwarding<vfs::Vfs>>());
    };
    parts.copy_across = [this](const vfs::TransferEnd& source, const vfs::TransferEnd& target,
                               vfs::OperationControl&) -> base::Status {
      across.push_back("copy " + source.root_prefix + "|" + source.path + " -> " + target.root_prefix + "|" +
                       target.path);
      return {};
    };
    parts.move_across = [this](const vfs::TransferEnd& source, const vfs::TransferEnd& target,
                               vfs::OperationControl&) -> base::Status {
      across.push_back("move " + source.root_prefix + "|" + source.path + " -> " + target.root_prefix + "|" +
                       target.path);
      return {};
    };
    parts.connectors = connectors;
    router = std::make_shared<router::Router>(std::move(parts));
  }


  // The caller gets the same object that the map holds, so a test can still change its state after
  // opening it.
  std::shared_ptr<FakeSsh> open_ssh(const std::string& host) {
    auto session = std::make_shared<FakeSsh>();
    router->ssh_sessions().put(host, session);
    return session;
  }
  std::shared_ptr<FakeS3> open_s3(const std::string& id, std::string bucket = "photos", std::string prefix = "",
                                  std::string endpoint = "https://s3.example.org") {
    auto session = std::make_shared<FakeS3>(std::move(endpoint), std::move(bucket), std::move(prefix));
    router->s3_sessions().put(id, session);
    return session;
  }
  std::shared_ptr<FakeFtp> open_ftp(const std::string& id, std::string base) {
    auto session = std::make_shared<FakeFtp>(std::move(base));
    router->ftp_sessions().put(id, session);
    return session;
  }

  // The fakes are initialised before the constructor body runs, so it can hand them to the router
  // although they are declared below it.
  std::shared_ptr<FakeConnectors> connectors = std::make_shared<FakeConnectors>();
  std::shared_ptr<FakeLocal> local = std::make_shared<FakeLocal>();
  std::shared_ptr<FakeRecycleBin> bin = std::make_shared<FakeRecycleBin>();
  std::shared_ptr<FakeDevices> devices = std::make_shared<FakeDevices>();
  std::shared_ptr<vfs::VolumeNameCache> volume_names = std::make_shared<vfs::VolumeNameCache>();
  int archives_opened = 0;
  std::vector<std::string> across;
  // Declared last and so destroyed first, while the members its callbacks write to still exist.
  std::shared_ptr<router::Router> router;
};

}  // namespace router_testing
