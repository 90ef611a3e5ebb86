#include "store/atomic_file.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "base/json_read.h"
#include "os/system_error.h"
#include "os/whole_file.h"

namespace store {
namespace {

base::Error save_error(const std::string& target, int error, std::string_view detail = {}) {
  std::string message = "cannot save " + target + ": " + os::error_text(error);
  if (!detail.empty()) message.append(detail);
  return base::Error{os::error_kind(error), std::move(message)};
}

/// Splits an absolute target that has a parent into its parent folder and its last name. Trailing slashes
/// stay with the name, so the rename refuses them as the system does.
std::pair<std::string, std::string> split_parent(const std::string& target) {
  const std::size_t slash = target.rfind('/', target.find_last_not_of('/'));
  std::string parent = target.substr(0, slash);
  const std::size_t parent_end = parent.find_last_not_of('/');
  parent.resize(parent_end == std::string::npos ? 0 : parent_end + 1);
  if (parent.empty()) parent = "/";
  return {std::move(parent), target.substr(slash + 1)};
}

/// The nlohmann message without its internal "[json.exception.<name>.<id>] " prefix.
std::string json_error_text(const nlohmann::json::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    if (const std::size_t end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

}  // namespace

base::Status write_atomic(const std::string& target, std::string_view bytes, WriteMode mode) {
  if (target.find_first_not_of('/') == std::string::npos) {
    return base::fail(base::ErrorKind::invalid_input, "configuration file has no parent");
  }
  // A relative path, a bare name included, would resolve against the process's current folder and name
  // some other file than the caller meant.
  if (!target.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, "cannot save " + target + ": not an absolute path");
  }
  const auto [parent, name] = split_parent(target);
  const auto written = os::write_file_atomically(
      parent, name, bytes,
      mode == WriteMode::replace ? os::AtomicWriteMode::replace : os::AtomicWriteMode::keep_existing);
  if (!written) {
    const os::AtomicWriteFailure& failure = written.error();
    return base::fail(save_error(
        target, failure.error, failure.temporary_path.empty() ? "" : ", writing " + failure.temporary_path));
  }
  return {};
}

std::string pretty_json(const nlohmann::json& value) {
  std::string text = value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
  text.push_back('\n');
  return text;
}

base::Result<std::string> final_link_target(const std::string& path) {
  namespace fs = std::filesystem;
  constexpr int kMaxLinks = 40;  // the system's own limit when it resolves a path
  auto failure = [&path](int code) {
    return base::fail(save_error(path, code));
  };
  fs::path current(path);
  for (int links = 0; links <= kMaxLinks; ++links) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(current, error);
    if (error && error != std::errc::no_such_file_or_directory) return failure(error.value());
    if (!fs::is_symlink(status)) return current.string();
    fs::path next = fs::read_symlink(current, error);
    if (error) return failure(error.value());
    current = next.is_absolute() ? next : current.parent_path() / next;
  }
  return failure(ELOOP);
}

base::Status write_json_atomic(const std::string& target, const nlohmann::json& value) {
  std::string text;
  try {
    text = value.dump(2, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& error) {
    return base::fail(base::ErrorKind::invalid_input, json_error_text(error));
  }
  text.push_back('\n');
  return write_atomic(target, text, WriteMode::replace);
}

base::Result<std::optional<nlohmann::json>> read_json_file(const std::string& path) {
  if (!path.starts_with('/')) {
    return base::fail(base::ErrorKind::invalid_input, "cannot read " + path + ": not an absolute path");
  }
  auto read = os::read_file(path, os::kAnySize);
  if (!read) {
    // A missing file, or a missing folder on its path, means there is no file. A folder gives EISDIR.
    if (read.error() == ENOENT || read.error() == ENOTDIR) return std::optional<nlohmann::json>();
    return base::fail(os::system_error(read.error(), "cannot read " + path));
  }
  const std::string& bytes = *read;

  // The parser would skip a byte-order mark silently; the program's files never carry one.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return base::fail(base::ErrorKind::invalid_input,
                      path + ": parse error at line 1, column 1: a byte-order mark is not allowed");
  }
  // Refused before parsing: the parsed value is copied and written out by recursive steps.
  if (auto checked = base::check_json_depth(bytes); !checked) {
    return base::fail(base::ErrorKind::invalid_input, path + ": " + checked.error().message);
  }
  try {
    // One value only: trailing text, an empty file and ill-formed UTF-8 are parse errors. Of two equal keys
    // in one object the later wins.
    return std::optional<nlohmann::json>(nlohmann::json::parse(bytes));
  } catch (const nlohmann::json::exception& error) {
    return base::fail(base::ErrorKind::invalid_input, path + ": " + json_error_text(error));
  }
}

void migrate_legacy_settings(nlohmann::json& settings) {
  if (!settings.is_object()) return;
  if (const auto grouped = settings.find("searchGrouped"); grouped != settings.end()) {
    const bool was_false = grouped->is_boolean() && !grouped->get<bool>();
    settings.erase(grouped);
    if (was_false && !settings.contains("searchLayout")) settings["searchLayout"] = "flat";
  }
  settings.erase("sidebarView");
}

}  // namespace store
