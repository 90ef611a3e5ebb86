#include "desktop/app_icons.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "desktop/icon_cache_internal.h"
#include "os/files.h"
#include "os/private_folder.h"
#include "os/text_case.h"
#include "os/user_dirs.h"
#include "picture/picture.h"

namespace desktop {
namespace {

std::uint64_t rotate(std::uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotate(v1, 13);
    v1 ^= v0;
    v0 = rotate(v0, 32);
    v2 += v3;
    v3 = rotate(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotate(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotate(v1, 17);
    v1 ^= v2;
    v2 = rotate(v2, 32);
  }

  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

/// Distinguishes the temporary files of one process's workers.
std::atomic<std::uint64_t> temporary_counter{0};

}  // namespace

std::uint64_t siphash13(std::string_view bytes) {
  // Both keys are zero, so the key words leave the initial state as it is.
  SipState state;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t offset = 0; offset < whole; offset += 8) {
    std::uint64_t word = 0;
    for (int index = 0; index < 8; ++index) {
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + index])) << (8 * index);
    }
    state.absorb(word);
  }
  std::uint64_t last = static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56;
  for (std::size_t index = whole; index < bytes.size(); ++index) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[index])) << (8 * (index - whole));
  }
  state.absorb(last);
  state.v2 ^= 0xFF;
  for (int round = 0; round < 3; ++round) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::string default_app_icons_folder() {
  const std::string home = os::home_folder().value_or("/");
  return os::cache_home(home) + "/plovik/app-icons";
}

std::string icon_file_name(const std::string& key) {
  char digits[17];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(siphash13(key)));
  return std::string(digits) + ".png";
}

std::optional<std::string> publish_icon_png(const picture::Picture& picture, const std::string& folder,
                                            const std::string& name) {
  if (!os::make_private_folders(folder)) return std::nullopt;
  const std::string target = folder + "/" + name;
  const std::string temporary = folder + "/" + name.substr(0, 16) + "." + std::to_string(::getpid()) + "." +
                                std::to_string(temporary_counter.fetch_add(1)) + ".part";
  std::error_code error;
  if (!picture::write_png_file(picture, temporary)) {
    std::filesystem::remove(temporary, error);
    return std::nullopt;
  }
  // Replacing: a file another worker or process finished meanwhile holds the same pixels.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return std::nullopt;
  }
  return target;
}

std::string app_icon_file_name(const os::IconSource& source) {
  std::string key = os::lower_case(source.path);
  key.push_back(static_cast<char>(0xFF));
  append_le(key, 0, 4);  // the icon's index in its file: theme files hold one icon
  append_le(key, static_cast<std::uint64_t>(source.modified_ns), 8);
  append_le(key, static_cast<std::uint64_t>(os::kAppIconSize), 4);
  return icon_file_name(key);
}

std::optional<std::string> app_icon_png(const os::Applications& applications, const std::string& app_id,
                                        const std::string& folder) {
  auto source = applications.icon_source(app_id);
  if (!source) return std::nullopt;
  const std::string name = app_icon_file_name(*source);
  const std::string target = folder + "/" + name;
  std::error_code error;
  if (std::filesystem::is_regular_file(target, error)) return target;
  auto pixels = applications.icon_pixels(app_id);
  if (!pixels || pixels->rgba.size() < static_cast<std::size_t>(pixels->width) * pixels->height * 4) {
    return std::nullopt;
  }
  return publish_icon_png(picture::Picture{pixels->width, pixels->height, std::move(pixels->rgba)}, folder, name);
}

}  // namespace desktop
