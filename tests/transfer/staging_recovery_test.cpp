// What the writing operations leave on a real disk when something else acts at the same time: a destination
// traded for a link to an outside folder while an archive is extracted, and a writer killed mid-way, after
// which the start-up clean-up must find and remove every hidden item it staged.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "archive/build.h"
#include "archive_formats/extraction.h"
#include "image_reduce/reduce.h"
#include "image_reduce/reduced_copy.h"
#include "localfs/local_fs.h"
#include "operations/transfer_entries.h"
#include "operations_support/staging.h"
#include "os/files.h"
#include "preview/saving.h"
#include "preview/sources.h"
#include "preview/text.h"
#include "support/swapper.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "transfer/write_journal.h"
#include "vfs_testing/fault_fs.h"

namespace transfer {
namespace {

namespace fs = std::filesystem;

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void run(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

/// The hidden items of every operation below `root`, links not followed.
std::vector<std::string> staged_below(const fs::path& root) {
  std::vector<std::string> found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (operations_support::staging_prefix_of(it->path().filename().string())) found.push_back(it->path().string());
  }
  return found;
}

/// The bytes staged so far in `folder`: the size of every file below its hidden items.
std::uintmax_t staged_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (!operations_support::staging_prefix_of(entry.path().filename().string())) continue;
    if (entry.is_regular_file(error)) bytes += entry.file_size(error);
    for (auto it = fs::recursive_directory_iterator(entry.path(), error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      if (it->is_regular_file(error)) bytes += it->file_size(error);
    }
  }
  return bytes;
}

struct ExtractMode {
  const char* name;
  bool folder_mode;
  friend void PrintTo(const ExtractMode& mode, std::ostream* out) { *out << mode.name; }
};

class ExtractionRace : public testing::TestWithParam<ExtractMode> {};

// The destination is the archive's own folder, traded for a link to an outside folder holding an archive of
// the same name and a file of a name the archive holds: whatever the interleaving, the extraction reads
// the inside archive only, writes into the inside folder only, or refuses.
TEST_P(ExtractionRace, NeverReadsOrWritesTheFolderALinkLeadsTo) {
  constexpr int kRuns = 40;
  testing_support::TempDir temp;
  temp.write("tree/data/inside.txt", "inside");
  temp.write("tree/readme.txt", "inside readme");
  temp.write("decoy/data/outside.txt", "OUTSIDE");
  run("cd " + quoted(temp.path() / "tree") + " && zip -qr ../inside.zip . && cd " + quoted(temp.path() / "decoy") +
      " && zip -qr ../outside.zip .");
  fs::create_directories(temp.path() / "dest");
  fs::create_directories(temp.path() / "outside");
  fs::copy_file(temp.path() / "outside.zip", temp.path() / "outside/a.zip");
  temp.write("outside/readme.txt", "outside readme");
  fs::create_directory_symlink(temp.path() / "outside", temp.path() / "link");
  const auto outside_before = testing_support::outside_state(temp.path() / "outside");

  int exchanges = 0, placed_runs = 0, refused = 0;
  std::set<std::string> refusals;
  for (int run_number = 0; run_number < kRuns; ++run_number) {
    SCOPED_TRACE("run " + std::to_string(run_number));
    fs::remove_all(temp.path() / "dest");
    fs::create_directories(temp.path() / "dest");
    fs::copy_file(temp.path() / "inside.zip", temp.path() / "dest/a.zip");
    auto control = std::make_shared<vfs::OperationControl>();
    const std::string dest = temp.str() + "/dest";
    std::optional<archive_formats::extract::Placed> placed;
    std::optional<base::Error> failure;
    {
      testing_support::Swapper swapper(dest, temp.str() + "/link");
      auto opened = archive_formats::extract::open_archive(dest + "/a.zip");
      if (!opened) {
        failure = opened.error();
      } else if (auto unpacked = archive_formats::extract::extract_to_staging(*opened, opened->folder.get(), dest, control,
                                                                        nullptr);
                 !unpacked) {
        failure = unpacked.error().error;
        EXPECT_FALSE(unpacked.error().left.has_value());
      } else {
        const std::optional<std::string> folder_name =
            GetParam().folder_mode ? std::optional<std::string>("a") : std::nullopt;
        placed = unpacked->place(folder_name, *control);
      }
      exchanges += swapper.stop();
    }
    EXPECT_EQ(testing_support::outside_state(temp.path() / "outside"), outside_before);
    EXPECT_TRUE(staged_below(temp.path()).empty());
    if (failure) {
      ++refused;
      refusals.insert(failure->message.substr(0, failure->message.find(" at path")));
      continue;
    }
    ASSERT_TRUE(placed.has_value());
    EXPECT_FALSE(placed->failure.has_value()) << placed->failure->message;
    EXPECT_FALSE(placed->left.has_value());
    ++placed_runs;
    // What was placed is the inside archive's content, in the inside folder.
    const auto files = testing_support::files_below(temp.path() / "dest");
    const std::string prefix = GetParam().folder_mode ? "a/" : "";
    EXPECT_EQ(files.at(prefix + "data/inside.txt"), "inside");
    EXPECT_EQ(files.at(prefix + "readme.txt"), "inside readme");
    EXPECT_EQ(files.count(prefix + "data/outside.txt"), 0u);
  }
  testing_support::RaceTally{.runs = kRuns, .completed = placed_runs, .refused = refused, .exchanges = exchanges,
                             .refusals = refusals}
      .print(GetParam().name);
  EXPECT_GT(exchanges, 0);
  EXPECT_GT(placed_runs + refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ExtractionRace,
                         testing::Values(ExtractMode{"here", false}, ExtractMode{"folder", true}),
                         [](const auto& info) { return std::string(info.param.name); });

/// A writer run in a child process, killed once its hidden item in `folder` holds `bytes` bytes.
struct KillCase {
  const char* name;
  /// Makes the sources below the test folder.
  std::function<void(const testing_support::TempDir&)> prepare;
  /// Runs in the child; the journal is open by then.
  std::function<void(const testing_support::TempDir&)> write;
  /// The folder the writer stages in, relative to the test folder.
  std::string folder;
  /// Checks that every final name holds what it held before the writer started, or nothing.
  std::function<void(const testing_support::TempDir&)> check_finals;
  friend void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }
};

/// The journal of the child that runs a writer.
std::unique_ptr<WriteJournal> child_journal;

class KilledWriter : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWriter, LeavesNoPartialFinalNameAndTheNextStartRemovesItsTemporaries) {
  const KillCase& c = GetParam();
  testing_support::TempDir temp;
  c.prepare(temp);
  const std::string journal = temp.str() + "/journal";
  const fs::path folder = temp.path() / c.folder;

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    child_journal = std::make_unique<WriteJournal>(journal);
    c.write(temp);
    ::_exit(0);
  }
  const bool staging = testing_support::eventually([&] { return staged_bytes(folder) > 0; },
                                                   std::chrono::seconds(120));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(staging) << "the writer never staged a byte";
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed";
  c.check_finals(temp);
  EXPECT_FALSE(staged_below(temp.path()).empty());

  runtime::ElasticPool pool;
  localfs::LocalFs local(pool, localfs::LocalServices{});
  EXPECT_GT(clean_up_after_ended_processes(journal, local), 0u);
  EXPECT_EQ(staged_below(temp.path()), std::vector<std::string>());
}

/// A final name that must not exist.
std::function<void(const testing_support::TempDir&)> absent(std::string relative) {
  return [relative](const testing_support::TempDir& temp) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp.path() / relative))) << relative;
  };
}

/// Blocks as a staged result does while it waits for the write slot that another operation holds.
void wait_for_a_turn_that_never_comes() {
  int ends[2];
  if (::pipe(ends) != 0) return;
  char byte = 0;
  (void)::read(ends[0], &byte, 1);
}

/// Half a gigabyte of zeros, compressed small and unpacked slowly enough to be caught.
void prepare_zeros(const testing_support::TempDir& temp) {
  fs::create_directories(temp.path() / "dest");
  run("head -c 512M /dev/zero | gzip -1 > " + quoted(temp.path() / "dest/zeros.bin.gz"));
}

void extract_zeros(const testing_support::TempDir& temp) {
  auto opened = archive_formats::extract::open_archive(temp.str() + "/dest/zeros.bin.gz");
  if (!opened) return;
  auto unpacked = archive_formats::extract::extract_to_staging(*opened, opened->folder.get(), temp.str() + "/dest",
                                                         std::make_shared<vfs::OperationControl>(), child_journal.get());
  if (!unpacked) return;
  (void)unpacked->place(std::nullopt, *std::make_shared<vfs::OperationControl>());
}

void prepare_tree(const testing_support::TempDir& temp) {
  fs::create_directories(temp.path() / "out");
  fs::create_directories(temp.path() / "src");
  run("head -c 256M /dev/urandom > " + quoted(temp.path() / "src/big.bin"));
}

void compress_tree(const testing_support::TempDir& temp) {
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool, localfs::LocalServices{});
  auto source = local->stat(temp.str() + "/src");
  if (!source) return;
  (void)archive::build_archive(
      local, archive::ArchiveRequest{{*source}, temp.str() + "/out/src.zip", "zip", std::nullopt, child_journal.get()},
      std::make_shared<vfs::OperationControl>(), pool);
}

/// A picture of 1600 × 1600 pixels that a reduction to 64 pixels makes far smaller.
void prepare_picture(const testing_support::TempDir& temp) {
  picture::Raster pixels{1600, 1600, 3, 1, {}};
  pixels.samples.resize(pixels.row_bytes() * pixels.height);
  for (std::size_t i = 0; i < pixels.samples.size(); ++i) pixels.samples[i] = static_cast<std::uint8_t>(i * 31 % 253);
  auto png = image_reduce::encode_reduced_image(pixels, /*as_jpeg=*/false, 90, std::nullopt,
                                                image_reduce::PngCompression::fast);
  ASSERT_TRUE(png.has_value());
  temp.write("pictures/photo.png", *png);
}

void reduce_picture(const testing_support::TempDir& temp) {
  const std::string folder_path = temp.str() + "/pictures";
  auto folder = os::open_folder(folder_path);
  if (!folder) return;
  const image_reduce::ImageReduceOptions options{64, false, 80};
  auto staged = image_reduce::stage_reduced_copy(folder->get(), folder_path, "photo.png", options,
                                                 [] { return false; }, child_journal.get());
  if (!staged) return;
  wait_for_a_turn_that_never_comes();
}

void prepare_text(const testing_support::TempDir& temp) { temp.write("texts/notes.txt", "old\n"); }

void save_text(const testing_support::TempDir& temp) {
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool, localfs::LocalServices{});
  const std::string path = temp.str() + "/texts/notes.txt";
  vfs::OperationControl control;
  auto source = preview::read_text_prefix(local, path, control, pool);
  if (!source) return;
  // The new bytes are in the hidden file; the stream's end waits, as a slow disk's flush would.
  auto slow = std::make_shared<vfs_testing::FaultFs>(local);
  slow->add(vfs_testing::Fault{vfs_testing::Fault::Kind::delay, "shutdown", "", {}, std::chrono::minutes(5)});
  (void)preview::save_text_file(slow, path, "new text\n", preview::text_revision(*source, source->bytes), pool,
                                child_journal.get());
}

void prepare_sync(const testing_support::TempDir& temp) {
  fs::create_directories(temp.path() / "sync/source/m");
  run("head -c 256M /dev/urandom > " + quoted(temp.path() / "sync/source/m/big.bin"));
  temp.write("sync/destination/m/old.txt", "old");
}

void sync_rows(const testing_support::TempDir& temp) {
  runtime::ElasticPool pool;
  auto local = std::make_shared<localfs::LocalFs>(pool, localfs::LocalServices{});
  const operations::TransferServices services{local, &pool, [](std::string, std::vector<operations::UndoGroup>) {}};
  const std::string destination = temp.str() + "/sync/destination";
  auto writing = child_journal->note_writing(destination, {"m"});
  if (!writing) return;
  vfs::OperationControl control;
  (void)operations::transfer_entries(
      services,
      operations::EntryRequest{temp.str() + "/sync/source/m", destination, operations::ConflictChoice::replace},
      control);
}

void sync_destination_unchanged(const testing_support::TempDir& temp) {
  EXPECT_EQ(testing_support::files_below(temp.path() / "sync/destination/m"),
            (std::map<std::string, std::string>{{"old.txt", "old"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Writers, KilledWriter,
    testing::Values(KillCase{"extraction", prepare_zeros, extract_zeros, "dest", absent("dest/zeros.bin")},
                    KillCase{"archive_creation", prepare_tree, compress_tree, "out", absent("out/src.zip")},
                    KillCase{"image_reduction", prepare_picture, reduce_picture, "pictures",
                             absent("pictures/photo (reduced).png")},
                    KillCase{"text_save", prepare_text, save_text, "texts",
                             [](const testing_support::TempDir& temp) {
                               EXPECT_EQ(testing_support::read_file(temp.path() / "texts/notes.txt"), "old\n");
                             }},
                    KillCase{"sync", prepare_sync, sync_rows, "sync/destination", sync_destination_unchanged}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace transfer
