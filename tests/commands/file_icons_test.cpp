// windows_file_info against a private desktop: a fixture icon theme in fixture XDG folders (GLib and GTK read
// them once per process, so this program sets them before anything asks) and a private display.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/desktop_commands.h"
#include "commands/table.h"
#include "harness.h"
#include "os/file_icons.h"
#include "picture/picture.h"
#include "support/private_desktop_folders.h"
#include "support/private_display.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

/// A 256 px icon whose colours and opacity vary across it, so that any other filter shows.
picture::Picture patterned(std::uint32_t side) {
  picture::Picture made{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      std::uint8_t* pixel = &made.rgba[(std::size_t(y) * side + x) * 4];
      pixel[0] = static_cast<std::uint8_t>(x);
      pixel[1] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      pixel[2] = static_cast<std::uint8_t>(y);
      pixel[3] = static_cast<std::uint8_t>((x / 16 + y / 16) % 2 == 0 ? 255 : (x + y) % 200);
    }
  }
  return made;
}

/// The fixture desktop: a theme with a 256 px icon for text files and only a 48 px one for pictures.
struct Desktop {
  testing_support::TempDir made_in;
  fs::path root = made_in.path();
  fs::path icons() const { return root / "cache/plovik/app-icons"; }
  fs::path theme() const { return root / "share/icons/hicolor"; }

  Desktop() {
    for (const char* folder : {"cache", "data", "config", "share/icons/hicolor/48x48/mimetypes",
                               "share/icons/hicolor/256x256/mimetypes"}) {
      fs::create_directories(root / folder);
    }
    // The system's content types, without its icons.
    fs::create_directory_symlink("/usr/share/mime", root / "share/mime");
    std::ofstream(theme() / "index.theme")
        << "[Icon Theme]\nName=Hicolor\nDirectories=48x48/mimetypes,256x256/mimetypes\n\n"
           "[48x48/mimetypes]\nSize=48\nType=Fixed\n\n[256x256/mimetypes]\nSize=256\nType=Fixed\n";
    (void)picture::write_png_file(patterned(256), (theme() / "256x256/mimetypes/text-x-generic.png").string());
    picture::Picture solid{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 255)};
    (void)picture::write_png_file(solid, (theme() / "48x48/mimetypes/image-x-generic.png").string());
    testing_support::use_private_desktop_folders(root);
  }
};

const Desktop& desktop() {
  static const Desktop made;
  return made;
}
// Before main: nothing has read the XDG folders yet.
[[maybe_unused]] const Desktop& early_desktop = desktop();

std::set<fs::path> cached_files() {
  std::set<fs::path> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(desktop().icons(), ignored)) found.insert(entry.path());
  return found;
}

/// The Catmull-Rom filter (a = -0.5) on premultiplied colours, straight from its definition in two
/// dimensions: each target pixel weighs the source pixels around its centre, the kernel widened by the
/// reduction factor, the weights of each axis normalised over the pixels inside the picture.
picture::Picture reference_catmull_rom(const picture::Picture& source, std::uint32_t side) {
  auto kernel = [](double x) {
    x = std::abs(x);
    if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
    if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
    return 0.0;
  };
  const double scale = double(source.width) / side;
  const double widen = std::max(1.0, scale);
  auto weights = [&](std::uint32_t target) {
    std::vector<double> row(source.width, 0.0);
    double sum = 0;
    for (std::uint32_t j = 0; j < source.width; ++j) sum += row[j] = kernel((j + 0.5 - (target + 0.5) * scale) / widen);
    for (double& weight : row) weight /= sum;
    return row;
  };
  picture::Picture out{side, side, std::vector<std::uint8_t>(std::size_t(side) * side * 4)};
  for (std::uint32_t y = 0; y < side; ++y) {
    const std::vector<double> down = weights(y);
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::vector<double> across = weights(x);
      double sums[4] = {0, 0, 0, 0};
      for (std::uint32_t j = 0; j < source.height; ++j) {
        if (down[j] == 0) continue;
        for (std::uint32_t i = 0; i < source.width; ++i) {
          const double weight = down[j] * across[i];
          if (weight == 0) continue;
          const std::uint8_t* pixel = &source.rgba[(std::size_t(j) * source.width + i) * 4];
          const double alpha = pixel[3] / 255.0;
          for (int c = 0; c < 3; ++c) sums[c] += weight * pixel[c] / 255.0 * alpha;
          sums[3] += weight * alpha;
        }
      }
      std::uint8_t* target = &out.rgba[(std::size_t(y) * side + x) * 4];
      const double alpha = std::clamp(sums[3], 0.0, 1.0);
      for (int c = 0; c < 3; ++c) {
        target[c] = alpha > 0 ? static_cast<std::uint8_t>(std::lround(std::clamp(sums[c] / alpha, 0.0, 1.0) * 255)) : 0;
      }
      target[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
    }
  }
  return out;
}

class FileIconsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::PrivateDisplay::start(); }
  static void TearDownTestSuite() { testing_support::PrivateDisplay::stop(); }

  void SetUp() override {
    if (!testing_support::PrivateDisplay::available) GTEST_FAIL() << "Xvfb or a display is missing";
  }

  /// The answer of windows_file_info for `path` at `size` (null: no size); a rejection as {"rejected": message}.
  json info(const std::string& path, const json& size) {
    const Answer answer = harness.invoke("windows_file_info", json{{"path", path}, {"iconSize", size}}.dump()).answer;
    if (answer.kind == AnswerKind::rejection) return {{"rejected", json::parse(answer.body)["message"]}};
    return json::parse(answer.body);
  }

  /// The icon file of `path` at `size`, decoded.
  picture::Picture icon_of(const std::string& path, int size) {
    const json answer = info(path, size);
    EXPECT_TRUE(answer["icon"].is_string()) << answer;
    if (!answer["icon"].is_string()) return {};
    auto decoded = picture::decode_picture(testing_support::read_file(answer["icon"].get<std::string>()));
    EXPECT_TRUE(decoded);
    return decoded ? std::move(*decoded) : picture::Picture{};
  }

  testing_support::TempDir dir;
  runtime::ElasticPool listings;
  /// The times the theme was asked: every lookup goes to the main thread.
  std::atomic<int> theme_lookups{0};
  commands_testing::ThreadTasks blocking;
  commands_testing::Harness harness{
      command_table(blocking.runner(), listings), [this](StateRegistry& states) {
        states.manage(std::make_shared<os::FileIcons>([this](std::function<void()> work) {
          ++theme_lookups;
          testing_support::PrivateDisplay::run_on_gtk(std::move(work));
        }));
      }};
};

TEST_F(FileIconsTest, SizesAreMadeUsableAndEachIsCachedUnderItsItemsName) {
  const std::string file = dir.write("notes.txt", "plain text\n").string();
  const json small = info("local://" + file, 0);
  ASSERT_TRUE(small["icon"].is_string()) << small;
  EXPECT_EQ(small, (json{{"icon", small["icon"]}, {"cloud", nullptr}}));
  const fs::path cached = small["icon"].get<std::string>();
  EXPECT_EQ(cached.parent_path(), desktop().icons());
  EXPECT_EQ(fs::status(cached.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(cached.filename().string().size(), 16u + 4u);
  EXPECT_EQ(cached.extension(), ".png");
  EXPECT_EQ(theme_lookups, 1);

  // 1 and 16 share the 16 px file; the second and third calls never ask the theme.
  const auto written = fs::last_write_time(cached);
  EXPECT_EQ(info(file, 1), small);
  EXPECT_EQ(info("local://" + file, 16), small);
  EXPECT_EQ(theme_lookups, 1);
  EXPECT_EQ(fs::last_write_time(cached), written);

  const std::vector<std::pair<int, std::uint32_t>> sizes = {{16, 16}, {17, 20}, {40, 40}, {300, 256}};
  for (const auto& [requested, side] : sizes) {
    const picture::Picture made = icon_of(file, requested);
    EXPECT_EQ(made.width, side) << requested;
    EXPECT_EQ(made.height, side) << requested;
  }
  EXPECT_NE(info(file, 17)["icon"], small["icon"]);

  // A saved file is another item for the cache: a new name, the old file kept.
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(5));
  const json saved = info(file, 16);
  ASSERT_TRUE(saved["icon"].is_string());
  EXPECT_NE(saved["icon"], small["icon"]);
  EXPECT_TRUE(fs::exists(cached));
  for (const fs::path& found : cached_files()) EXPECT_EQ(found.extension(), ".png") << found;
}

TEST_F(FileIconsTest, WithoutASizeOrAnItemThereIsNoIcon) {
  const std::string file = dir.write("quiet.txt", "x").string();
  const std::set<fs::path> before = cached_files();
  EXPECT_EQ(info(file, nullptr), (json{{"icon", nullptr}, {"cloud", nullptr}}));
  EXPECT_EQ(info(dir.str() + "/gone.txt", 32), (json{{"icon", nullptr}, {"cloud", nullptr}}));
  EXPECT_EQ(cached_files(), before);
  EXPECT_EQ(theme_lookups, 0);
  EXPECT_EQ(info("ssh://host/quiet.txt", 32),
            (json{{"rejected", "File details is only possible for files on this computer, not on remote hosts yet"}}));
  EXPECT_EQ(harness.invoke("windows_file_info", R"({"path": "/x", "iconSize": -1})").answer.kind,
            AnswerKind::rejection);
}

TEST_F(FileIconsTest, ALargeIconIsScaledDownWithPremultipliedCatmullRom) {
  const std::string file = dir.write("scaled.txt", "x").string();
  const picture::Picture made = icon_of(file, 40);
  ASSERT_EQ(made.width, 40u);
  const picture::Picture expected = reference_catmull_rom(patterned(256), 40);
  int worst = 0;
  for (std::size_t index = 0; index < made.rgba.size(); ++index) {
    worst = std::max(worst, std::abs(int(made.rgba[index]) - int(expected.rgba[index])));
  }
  EXPECT_LE(worst, 1);
}

TEST_F(FileIconsTest, AThemeWithOnlyASmallIconIsScaledUpToFillTheLargeOne) {
  const std::string file = dir.str() + "/photo.png";
  ASSERT_TRUE(picture::write_png_file(patterned(8), file));
  const picture::Picture made = icon_of(file, 256);
  ASSERT_EQ(made.width, 256u);
  // Filled to the far corner: the small picture was enlarged, not left in a corner of an empty canvas.
  for (std::uint32_t at : {0u, 128u, 255u}) {
    EXPECT_EQ(made.rgba[(std::size_t(at) * 256 + at) * 4 + 3], 255) << at;
  }
}

}  // namespace
}  // namespace commands
