#pragma once
/// A fixture for the preview commands: a temporary local folder, a router that opens archives as folders,
/// a private thumbnail cache, and the command table behind an in-process harness.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <openssl/sha.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "archivefs/zip_fs.h"
#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "operations/registry.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "state/backend.h"
#include "support/temp_dir.h"

namespace commands_testing {

/// The SHA-256 of `bytes` in lower-case hex: the revision a shown text carries.
inline std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

class PreviewFixture : public ::testing::Test {
 protected:
  PreviewFixture() { commands_testing::show_in_left_tab(*backend, at()); }

  std::string at(const std::string& relative = "") const {
    return "local://" + dir.str() + (relative.empty() ? "" : "/" + relative);
  }
  std::filesystem::path file(const std::string& relative) const { return dir.path() / relative; }

  /// The answer's JSON, or {"rejected": message}; bytes come as {"bytes": text}.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    const commands::Answer answer = harness.invoke(name, arguments.dump()).answer;
    if (answer.kind == commands::AnswerKind::rejection) {
      auto body = nlohmann::json::parse(answer.body);
      return {{"rejected", body.is_object() ? body["message"] : body}};
    }
    if (answer.kind == commands::AnswerKind::bytes) return {{"bytes", answer.body}};
    return nlohmann::json::parse(answer.body);
  }
  nlohmann::json view(const std::string& path) { return call("preview_text", {{"path", path}, {"opId", "text-1"}}); }
  nlohmann::json save(const std::string& path, const std::string& text, const nlohmann::json& revision) {
    return call("save_text", {{"path", path}, {"text", text}, {"revision", revision}});
  }
  nlohmann::json bytes(const std::string& path, const nlohmann::json& page = nullptr) {
    return call("preview_bytes", {{"path", path}, {"page", page}, {"opId", "bytes-1"}});
  }

  /// The thumbnail cache of the command table, set before the table is made.
  testing_support::TempDir cache;
  bool cache_set = ::setenv("XDG_CACHE_HOME", cache.str().c_str(), 1) == 0;
  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  testing_support::TempDir dir;
  std::shared_ptr<state::Backend> backend = [this] {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking);
    parts.open_archive = [this](const std::string& archive) -> base::Result<std::shared_ptr<vfs::Vfs>> {
      return std::make_shared<archivefs::ZipFS>(archive, blocking);
    };
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  commands_testing::Harness harness{commands::command_table([](std::function<void()> work) { work(); }, listings),
                                    [this](commands::StateRegistry& states) {
                                      states.manage(backend);
                                      states.manage(std::make_shared<operations::ActiveOperations>());
                                      states.manage(history);
                                    }};
};

}  // namespace commands_testing
