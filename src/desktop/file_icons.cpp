#include "desktop/file_icons.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "desktop/icon_cache_internal.h"
#include "picture/picture.h"

namespace desktop {
namespace {

/// `pixels` as a `usable` × `usable` picture: scaled to fit, centred on a transparent square when the icon
/// is not square.
picture::Picture square_icon(os::IconPixels pixels, std::uint32_t usable) {
  picture::Picture source{pixels.width, pixels.height, std::move(pixels.rgba)};
  if (source.width == usable && source.height == usable) return source;
  const auto [width, height] = picture::box_fit(source.width, source.height, usable);
  picture::Picture scaled = picture::resample_catmull_rom(source, width, height);
  if (width == usable && height == usable) return scaled;
  picture::Picture square{usable, usable, std::vector<std::uint8_t>(static_cast<std::size_t>(usable) * usable * 4, 0)};
  const std::uint32_t left = (usable - width) / 2;
  const std::uint32_t top = (usable - height) / 2;
  for (std::uint32_t row = 0; row < height; ++row) {
    std::copy_n(scaled.rgba.begin() + static_cast<std::ptrdiff_t>(row) * width * 4, width * 4,
                square.rgba.begin() + (static_cast<std::ptrdiff_t>(top + row) * usable + left) * 4);
  }
  return square;
}

}  // namespace

std::uint32_t usable_icon_size(std::uint32_t requested) {
  if (requested < 17) return 16;
  if (requested > 256) return 256;
  return (requested + 3) / 4 * 4;
}

int icon_lookup_size(std::uint32_t usable) {
  for (int size : {16, 32, 48}) {
    if (usable <= static_cast<std::uint32_t>(size)) return size;
  }
  return 256;
}

std::string file_icon_file_name(const std::string& path, std::uint32_t usable, const os::Timestamp& modified) {
  std::string key = "shell-entry";
  key.push_back(static_cast<char>(0xFF));
  key += path;
  key.push_back(static_cast<char>(0xFF));
  append_le(key, usable, 4);
  append_le(key, 1, 8);
  const auto nanoseconds = static_cast<std::uint64_t>(modified.seconds) * 1'000'000'000ULL + modified.nanoseconds;
  append_le(key, nanoseconds, 8);
  append_le(key, 0, 8);  // no cloud label: no item of this desktop is a cloud placeholder
  append_le(key, 64, 4);
  return icon_file_name(key);
}

std::optional<std::string> file_icon_png(const os::FileIcons& icons, const std::string& path,
                                         std::optional<std::uint32_t> requested, const std::string& folder) {
  if (!requested) return std::nullopt;
  auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::no_follow);
  if (!status) return std::nullopt;
  const std::uint32_t usable = usable_icon_size(*requested);
  const std::string name = file_icon_file_name(path, usable, status->modified);
  const std::string target = folder + "/" + name;
  // Trusted by name alone: the folder is this user's own (mode 0700).
  std::error_code error;
  if (std::filesystem::is_regular_file(target, error)) return target;
  auto pixels = icons.icon_pixels(path, icon_lookup_size(usable));
  if (!pixels || pixels->width == 0 || pixels->height == 0 ||
      pixels->rgba.size() < static_cast<std::size_t>(pixels->width) * pixels->height * 4) {
    return std::nullopt;
  }
  return publish_icon_png(square_icon(std::move(*pixels), usable), folder, name);
}

}  // namespace desktop
