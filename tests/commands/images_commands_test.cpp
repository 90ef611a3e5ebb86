/*
 * Runs the image and PDF reduction commands through the dispatcher on real files in a temporary
 * folder, and checks the replies, the files left behind, the undo records and the progress events.
 * A test writes its files, lists the folder into the left tab and then calls a command with names,
 * which are looked up among the rows of that tab. Replies come back as JSON, and `rejected` tells
 * whether the latest one was a refusal. The PDF tests share this setup and use either the real
 * Ghostscript or a shell script in its place; a few call the Ghostscript functions directly.
 */
#include "commands/images_commands.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../image_reduce/image_fixtures.h"
#include "commands/outcome.h"
#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "operations/writing_run.h"
#include "pdf/ghostscript.h"
#include "router/router.h"
#include "state/undo_history.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using commands_testing::Harness;

/// A photo that a reduction to 200 pixels at quality 60 makes much smaller.
std::string large_jpeg() { return picture::encode_jpeg(image_fixtures::photo(400, 300), 98, std::nullopt).value(); }
// Keeping the top byte of a 32-bit product scatters neighbouring values, so the picture is noise
// that PNG can hardly compress, yet the same on each run. Its 400 x 300 x 3 samples make a large
// file, which scaling to 200 pixels shrinks for certain.
std::string large_png() {
  const picture::Raster noise = image_fixtures::raster(400, 300, 3, [](std::uint32_t x, std::uint32_t y, int c) {
    return static_cast<std::uint8_t>((x * 7919 + y * 104729 + c * 31) * 2654435761u >> 24);
  });
  return picture::encode_png(noise, picture::PngCompression::fast, std::nullopt).value();
}
/// A photo already small and coarse: a copy at quality 100 is larger.
std::string tight_jpeg() { return picture::encode_jpeg(image_fixtures::photo(64, 48), 10, std::nullopt).value(); }

/// A local folder "work" shown in the left tab "tab-1", a private trash, the program's command table, and
/// the progress events sent.
class ImageCommandsTest : public ::testing::Test {
 protected:
  ImageCommandsTest() {
    fs::create_directories(temp.path() / "work");
    backend = commands_testing::local_backend(pool, temp.str() + "/data/Trash");
    // The first runner does its work at once on the calling thread. The lambda after it registers
    // the states while the registry still accepts them, that is, before the harness freezes it.
    harness = std::make_unique<Harness>(
        command_table([](std::function<void()> work) { work(); }, pool), [this](StateRegistry& states) {
          states.manage(backend);
          states.manage(operations);
          states.manage(std::make_shared<operations::OperationHistory>());
          states.manage(std::make_shared<operations::EventSink>(
              operations::EventSink{[this](std::string_view name, std::string payload) {
                // Events arrive on the threads that run the commands, so the list is locked here
                // and wherever a test reads it.
                std::lock_guard lock(events_mutex);
                events.emplace_back(std::string(name), std::move(payload));
                return true;
              }}));
        });
  }

  fs::path at(const std::string& relative) const { return temp.path() / "work" / relative; }
  std::string local(const std::string& relative) const { return "local://" + at(relative).string(); }
  void write(const std::string& relative, const std::string& bytes) {
    std::ofstream(at(relative), std::ios::binary) << bytes;
  }
  /// Lists "work" into the tab again, with `extra` rows added.
  void show(std::vector<vfs::FileMeta> extra = {}) {
    std::vector<vfs::FileMeta> files = backend->router->list_dir(local("")).value();
    for (vfs::FileMeta& row : extra) files.push_back(std::move(row));
    commands_testing::show_in_left_tab(*backend, local(""), std::move(files));
  }
  // Waits for the answer and overwrites `rejected`, so a test must check that flag before its next
  // call. An empty body is read as null, and a body that is not JSON gives a discarded value
  // instead of an exception.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object()) {
    auto outcome = harness->invoke(name, arguments.dump());
    rejected = outcome.answer.kind == AnswerKind::rejection;
    return nlohmann::json::parse(outcome.answer.body.empty() ? "null" : outcome.answer.body, nullptr, false);
  }
  // Lists the folder again first, so that files written since the last listing can be named.
  // `max_side` is JSON rather than a number because null, meaning no scaling, must be possible
  // too.
  nlohmann::json reduce(const std::vector<std::string>& names, nlohmann::json max_side = 200, int quality = 60,
                        bool to_jpeg = false) {
    show();
    return call("reduce_images", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names},
                                  {"maxSide", max_side}, {"quality", quality}, {"toJpeg", to_jpeg},
                                  {"opId", "reduce-1"}});
  }
  // Sorted, since a directory iterator gives entries in no particular order. It also lists names
  // that start with a dot, so a temporary file left behind shows up here.
  std::vector<std::string> names_in_work() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp.path() / "work")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Copies the labels out while the undo lock is held; the latest record is at the back.
  std::vector<std::string> undo_labels() {
    auto held = backend->undo.lock.lock();
    std::vector<std::string> labels;
    for (const auto& record : backend->undo.records) labels.push_back(record.label);
    return labels;
  }

  // Declared before the backend so that it is destroyed after it: the backend lists folders on
  // this pool.
  runtime::ElasticPool pool;
  testing_support::TempDir temp;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::unique_ptr<Harness> harness;
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::string>> events;
  // Whether the latest `call` was rejected. Where a test makes its call on a second thread, this
  // is read only after the join.
  bool rejected = false;
};

TEST_F(ImageCommandsTest, CopiesTakeFreeNamesBesideTheSourceAndUndoRemovesThem) {
  write("photo.JPG", large_jpeg());
  write("my.photo.jpg", large_jpeg());
  // Encoding the same picture again gives the same bytes, so this stands for the size of both
  // files written above.
  const std::string source = large_jpeg();
  for (int run = 0; run < 3; ++run) {
    const nlohmann::json reply = reduce({"photo.JPG"});
    ASSERT_FALSE(rejected) << reply.dump();
    ASSERT_EQ(reply["reductions"].size(), 1u);
    EXPECT_EQ(reply["reductions"][0]["name"], "photo.JPG");
    EXPECT_EQ(reply["reductions"][0]["before"], source.size());
    EXPECT_LT(reply["reductions"][0]["after"].get<std::uint64_t>(), source.size());
  }
  reduce({"my.photo.jpg"});
  reduce({"my.photo.jpg"});
  // "(reduced)" goes before the last extension, while the mark for a taken name goes before the
  // first dot. So the second copy of "my.photo.jpg" is "my (copy).photo (reduced).jpg", and three
  // runs on "photo.JPG" give no mark, "(copy)" and "(copy 2)".
  EXPECT_EQ(names_in_work(),
            (std::vector<std::string>{"my (copy).photo (reduced).jpg", "my.photo (reduced).jpg", "my.photo.jpg",
                                      "photo (reduced) (copy 2).JPG", "photo (reduced) (copy).JPG",
                                      "photo (reduced).JPG", "photo.JPG"}));
  // The undo names the image the user reduced, not its reduced copy.
  EXPECT_EQ(undo_labels().back(), "Reduce \u201cmy.photo.jpg\u201d");
  // One undo takes back one command: the second copy of "my.photo.jpg" goes and the first stays.
  call("undo");
  ASSERT_FALSE(rejected);
  EXPECT_FALSE(fs::exists(at("my (copy).photo (reduced).jpg")));
  EXPECT_TRUE(fs::exists(at("my.photo (reduced).jpg")));
  {
    std::lock_guard lock(events_mutex);
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const auto& event) {
      return event.second.find("\"finished\":true") != std::string::npos;
    })) << "the final progress event";
  }
}

// The copy's format follows the content; its extension follows the source's unless a PNG became JPEG.
TEST_F(ImageCommandsTest, TheExtensionOfTheCopyFollowsItsFormat) {
  // Two of the names contradict their content: "shot.png" holds a JPEG and "x.jpg" a PNG.
  write("shot.png", large_jpeg());
  write("logo.png", large_png());
  write("image.jpeg", large_jpeg());
  write("x.jpg", large_png());
  const nlohmann::json reply = reduce({"shot.png", "logo.png", "image.jpeg", "x.jpg"}, 200, 60, /*to_jpeg=*/false);
  ASSERT_FALSE(rejected) << reply.dump();
  EXPECT_EQ(undo_labels().back(), "Reduce 4 images") << reply.dump();
  const nlohmann::json as_jpeg = reduce({"logo.png"}, 200, 60, /*to_jpeg=*/true);
  ASSERT_FALSE(rejected) << as_jpeg.dump();
  // Two bytes tell the formats apart: a JPEG starts with FF D8, a PNG with 89 and "P". So
  // "shot.png" gives a .jpg, while "x.jpg" keeps its extension although its copy is still a PNG.
  // The second run's "logo (reduced).jpg" needs no "(copy)", as the first run took only the .png
  // name.
  for (const auto& [name, signature] : std::vector<std::pair<std::string, std::string>>{
           {"shot (reduced).jpg", "\xFF\xD8"}, {"logo (reduced).png", "\x89P"}, {"image (reduced).jpeg", "\xFF\xD8"},
           {"x (reduced).jpg", "\x89P"}, {"logo (reduced).jpg", "\xFF\xD8"}}) {
    std::ifstream in(at(name), std::ios::binary);
    std::string head(2, '\0');
    ASSERT_TRUE(in.read(head.data(), 2)) << name << " " << testing::PrintToString(names_in_work());
    EXPECT_EQ(head, signature) << name;
  }
}

TEST_F(ImageCommandsTest, ACopyThatIsNotSmallerLeavesNothing) {
  const std::string source = tight_jpeg();
  write("tight.jpg", source);
  write("other.jpg", source);
  const nlohmann::json reply = reduce({"tight.jpg", "other.jpg"}, nullptr, 100);
  ASSERT_FALSE(rejected) << reply.dump();
  // A null `after` marks an image that gained nothing. It is neither an error nor a reason to
  // reject, and the rows keep the order of the request, not that of the folder.
  EXPECT_EQ(reply["reductions"], nlohmann::json::parse(R"([{"name":"tight.jpg","before":)" +
                                                       std::to_string(source.size()) +
                                                       R"(,"after":null},{"name":"other.jpg","before":)" +
                                                       std::to_string(source.size()) + R"(,"after":null}])"));
  EXPECT_EQ(reply["outcome"]["errors"], nlohmann::json::array());
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"other.jpg", "tight.jpg"}));
  EXPECT_TRUE(undo_labels().empty());
}

TEST_F(ImageCommandsTest, EachImageFailsAloneAndAllFailingRejects) {
  write("a.jpg", large_jpeg());
  write("b.jpg", "not a picture");
  write("c.png", large_png());
  // Opening a FIFO to read normally blocks until something opens it to write, and nothing does
  // here. The command must turn it down without such a wait, or this test would hang.
  ASSERT_EQ(::mkfifo(at("pipe.jpg").c_str(), 0600), 0);
  const nlohmann::json reply = reduce({"a.jpg", "b.jpg", "c.png"});
  ASSERT_FALSE(rejected) << reply.dump();
  EXPECT_EQ(reply["reductions"].size(), 2u);
  EXPECT_EQ(reply["outcome"]["errors"], nlohmann::json::array({"b.jpg: it is not a JPEG or PNG image"}));
  // The label counts the images that were reduced, two, and not the three that were asked for.
  EXPECT_EQ(undo_labels().back(), "Reduce 2 images");

  // The extension passes the check on names, so only the content can give this one away, once the
  // operation is running. With no image left that succeeds, the errors become the rejection, one
  // line each in the order of the request.
  write("d.png", std::string("GIF89a") + std::string(30, '\0'));
  const nlohmann::json refusal = reduce({"b.jpg", "d.png", "pipe.jpg"});
  ASSERT_TRUE(rejected) << refusal.dump();
  EXPECT_EQ(refusal["message"],
            "b.jpg: it is not a JPEG or PNG image\nd.png: only JPEG and PNG images can be reduced\n"
            "pipe.jpg: Invalid argument");
  for (const std::string& name : names_in_work()) EXPECT_EQ(name.find(".plovik-image-"), std::string::npos) << name;
}

TEST_F(ImageCommandsTest, RefusesBeforeRegistering) {
  write("a.jpg", large_jpeg());
  write("notes.txt", "text");
  write(".png", large_png());
  write("clip.gif", "GIF89a");
  fs::create_directories(at("album.jpg"));
  struct Case {
    std::vector<std::string> names;
    nlohmann::json max_side;
    int quality;
    std::string message;
  };
  // These are refused for the request itself, before any image is read. The message names the
  // first name that does not fit: "notes.txt", not "clip.gif". A folder is refused in spite of its
  // extension, and ".png" because it is a name without an extension. The sizes 15 and 70000 lie on
  // either side of the allowed range.
  const std::vector<Case> cases = {
      {{}, nullptr, 80, "Select images to reduce"},
      {{"a.jpg", "album.jpg"}, nullptr, 80, "\u201calbum.jpg\u201d is not a JPEG or PNG image"},
      {{"notes.txt", "clip.gif"}, nullptr, 80, "\u201cnotes.txt\u201d is not a JPEG or PNG image"},
      {{".png"}, nullptr, 80, "\u201c.png\u201d is not a JPEG or PNG image"},
      {{"a.jpg"}, nullptr, 0, "JPEG quality must be between 1 and 100, not 0"},
      {{"a.jpg"}, 15, 80, "The longest side must be between 16 and 65535 pixels"},
      {{"a.jpg"}, 70000, 80, "The longest side must be between 16 and 65535 pixels"},
  };
  for (const Case& c : cases) {
    const nlohmann::json reply = reduce(c.names, c.max_side, c.quality);
    ASSERT_TRUE(rejected) << reply.dump();
    EXPECT_EQ(reply["message"], c.message);
  }
  EXPECT_EQ(operations->find("reduce-1"), nullptr);
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{".png", "a.jpg", "album.jpg", "clip.gif", "notes.txt"}));
}

TEST_F(ImageCommandsTest, AnImageOnAServerFailsWithTheLocalOnlyMessage) {
  // The local image succeeds, which keeps the call from being rejected, so the remote one appears
  // as an error in the outcome.
  write("a.jpg", large_jpeg());
  vfs::FileMeta remote;
  remote.name = "far.jpg";
  remote.path = "sftp://user@host/home/user/far.jpg";
  remote.size = 1000;
  show({remote});
  // `maxSide` is left out here instead of being null, and the call is accepted all the same.
  const nlohmann::json reply =
      call("reduce_images", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.jpg", "far.jpg"}},
                             {"quality", 60}, {"toJpeg", false}, {"opId", "reduce-1"}});
  ASSERT_FALSE(rejected) << reply.dump();
  EXPECT_EQ(reply["outcome"]["errors"],
            nlohmann::json::array({"far.jpg: Reducing image size is only possible for files on this computer, not "
                                   "on remote hosts yet"}));
}

// A cancel while the image waits for the write slot: its copy is never placed, its temporary file goes, no
// error is listed, the next image is not touched, and the reply still succeeds.
TEST_F(ImageCommandsTest, ACancelWhileWaitingForTheSlotPlacesNothing) {
  write("a.jpg", large_jpeg());
  write("b.jpg", large_jpeg());
  show();
  // The test takes the only write slot itself, so the command has to queue for it once its first
  // copy is ready.
  std::optional<operations::WriteSlot> held = operations::wait_for_turn(backend->write_slot, std::stop_token());
  ASSERT_TRUE(held);
  nlohmann::json reply;
  // `call` returns only with the answer, so it needs a thread of its own while this one cancels.
  // `reply` is read after the join.
  std::thread run([&] {
    reply = call("reduce_images", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.jpg", "b.jpg"}},
                                   {"maxSide", 200}, {"quality", 60}, {"toJpeg", false}, {"opId", "reduce-1"}});
  });
  std::shared_ptr<operations::OperationControl> control;
  // The operation is not found until the command has registered it, hence the null check. Waiting
  // for `queued` makes sure that the cancel meets the command in the queue and not while it is
  // still encoding.
  ASSERT_TRUE(testing_support::eventually([&] {
    control = operations->find("reduce-1");
    return control && control->queued.load();
  }));
  control->cancel();
  run.join();
  // Given back only after the join, which shows that the command ended without ever getting the
  // slot.
  held.reset();
  ASSERT_FALSE(rejected) << reply.dump();
  EXPECT_EQ(reply["reductions"], nlohmann::json::array());
  EXPECT_EQ(reply["outcome"]["errors"], nlohmann::json::array());
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_TRUE(undo_labels().empty());
}

nlohmann::json estimate_arguments(const std::vector<std::string>& names, int quality, nlohmann::json max_side) {
  return {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"maxSide", max_side},
          {"quality", quality}, {"toJpeg", false}};
}

TEST_F(ImageCommandsTest, EstimatesRefuseTooManyNamesAfterTheOptions) {
  // The limit counts names, not different files: the same name nine times is already too many.
  const std::vector<std::string> nine(9, "a.jpg");
  write("a.jpg", large_jpeg());
  show();
  EXPECT_EQ(call("estimate_images", estimate_arguments(nine, 80, nullptr))["message"],
            "Estimate at most 8 images at a time");
  EXPECT_TRUE(rejected);
  // With both faults in one call the quality is reported, so the options are checked before the
  // count. No names at all give an empty list, where a reduction would be refused.
  EXPECT_EQ(call("estimate_images", estimate_arguments(nine, 0, nullptr))["message"],
            "JPEG quality must be between 1 and 100, not 0");
  EXPECT_EQ(call("estimate_images", estimate_arguments({}, 80, nullptr)), nlohmann::json::array());
}

// Rows that cannot be estimated are null beside the others; a second call with other options reads no
// file, since the sample is kept for the location and listed size.
TEST_F(ImageCommandsTest, EstimatesFromKeptSamples) {
  write("a.jpg", large_jpeg());
  write("clip.gif", "GIF89a");
  write("bad.jpg", "not a picture");
  fs::create_directories(at("album.jpg"));
  vfs::FileMeta remote;
  remote.name = "far.jpg";
  remote.path = "sftp://user@host/home/user/far.jpg";
  remote.size = 1000;
  show({remote});
  const std::vector<std::string> names{"a.jpg", "clip.gif", "album.jpg", "far.jpg", "bad.jpg"};
  // Five rows come back in the order of the names. Only "a.jpg" gets a number; the GIF, the
  // folder, the remote file and the broken picture do not make the call fail.
  const nlohmann::json first = call("estimate_images", estimate_arguments(names, 80, 200));
  ASSERT_FALSE(rejected) << first.dump();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0]["name"], "a.jpg");
  EXPECT_EQ(first[0]["before"], large_jpeg().size());
  ASSERT_TRUE(first[0]["after"].is_number()) << first.dump();
  for (int row = 1; row < 5; ++row) EXPECT_TRUE(first[row]["after"].is_null()) << first[row].dump();

  // The tab is not listed again, so its row still has the same location and size, under which the
  // sample is found.
  fs::remove(at("a.jpg"));
  const nlohmann::json second = call("estimate_images", estimate_arguments({"a.jpg"}, 30, 200));
  ASSERT_FALSE(rejected) << second.dump();
  ASSERT_TRUE(second[0]["after"].is_number()) << "estimated from the kept sample";
  // The size is the same and only the quality falls from 80 to 30, so a smaller number shows that
  // the sample was encoded again and the first estimate was not simply repeated.
  EXPECT_LT(second[0]["after"].get<std::uint64_t>(), first[0]["after"].get<std::uint64_t>());
}

TEST_F(ImageCommandsTest, TheNinthImageEvictsTheLeastRecentlyUsedSample) {
  std::vector<std::string> names;
  for (int i = 0; i < 9; ++i) {
    names.push_back("img" + std::to_string(i) + ".jpg");
    // The nine files have the same bytes and so the same size; only their locations keep the
    // samples apart.
    write(names.back(), tight_jpeg());
  }
  show();
  // One at a time, reading too: the rows of one call take their samples in no fixed order, so a miss among
  // them could evict a sample another row of the same call was about to use.
  for (const std::string& name : names) call("estimate_images", estimate_arguments({name}, 80, nullptr));
  // Eight samples are kept, so "img8.jpg" pushed out that of "img0.jpg" and left "img1.jpg" as the
  // oldest. With both files gone, only a kept sample can still give an estimate.
  fs::remove(at(names[0]));
  fs::remove(at(names[1]));
  const nlohmann::json kept = call("estimate_images", estimate_arguments({names[1]}, 80, nullptr));
  ASSERT_FALSE(rejected) << kept.dump();
  EXPECT_TRUE(kept[0]["after"].is_number()) << "still kept";
  const nlohmann::json evicted = call("estimate_images", estimate_arguments({names[0]}, 80, nullptr));
  ASSERT_FALSE(rejected) << evicted.dump();
  EXPECT_TRUE(evicted[0]["after"].is_null()) << "evicted, and read again";
}

// PDFs ------------------------------------------------------------------------------------------------

/// Runs `command` through the shell; fails the test when it fails.
void shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

/// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    // The value is copied, because the pointer from `getenv` may no longer be valid after
    // `setenv`.
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // A variable that was not set is removed again; setting it to an empty string would not be the
  // same.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not a copy: the string must outlive this object, as the literals used here do.
  const char* name_;
  std::optional<std::string> old_;
};

// The image setup with PDFs added. `make_pdf` runs the `gs` found on PATH, so these tests need
// Ghostscript installed, and a test that changes PATH has to make its files first.
class PdfCommandsTest : public ImageCommandsTest {
 protected:
  /// A three-page PDF with uncompressed page streams, so that a rewrite is smaller.
  void make_pdf(const std::string& name, const std::string& extra_options = "") {
    const fs::path script = temp.path() / "doc.ps";
    // On each page the heading stands at height 700 and the 40 lines below it, from 1 x 12 + 100 =
    // 112 up to 40 x 12 + 100 = 580. The outer loop pushes a page number that nothing uses, so
    // `pop` drops it. The stream is a temporary, closed at the end of the statement, so `gs` reads
    // a complete script.
    std::ofstream(script) << "/Helvetica findfont 14 scalefont setfont\n"
                             "1 1 3 { 72 700 moveto (Page of a document to reduce) show "
                             "1 1 40 { 72 exch 12 mul 100 add moveto (Some line of text to take room) show } for "
                             "pop showpage } for\n";
    shell("gs -q -dCompressPages=false -sDEVICE=pdfwrite " + extra_options + " -o '" + at(name).string() + "' '" +
          script.string() + "'");
  }
  nlohmann::json reduce_pdf_files(const std::vector<std::string>& names, const std::string& quality = "screen") {
    show();
    return call("reduce_pdfs", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names},
                                {"quality", quality}, {"opId", "pdf-1"}});
  }
  /// A fake "gs" in a folder of its own, put first on PATH by the caller.
  std::string fake_gs(const std::string& body) {
    const fs::path folder = temp.path() / "bin";
    fs::create_directories(folder);
    // A second call replaces the script in the same folder, so a PATH that already has this folder
    // first needs no change.
    std::ofstream(folder / "gs") << "#!/bin/sh\n" << body;
    fs::permissions(folder / "gs", fs::perms::owner_all);
    return folder.string();
  }
};

TEST_F(PdfCommandsTest, ASmallerRewriteIsPlacedUnderAFreeName) {
  make_pdf("a.pdf");
  const std::uint64_t before = fs::file_size(at("a.pdf"));
  const nlohmann::json first = reduce_pdf_files({"a.pdf"});
  ASSERT_FALSE(rejected) << first.dump();
  ASSERT_EQ(first["reductions"].size(), 1u);
  EXPECT_EQ(first["reductions"][0]["before"], before);
  EXPECT_LT(first["reductions"][0]["after"].get<std::uint64_t>(), before);
  // The original is reduced again with another quality. The quality is not part of the name, so
  // the second copy needs the "(copy)" mark.
  const nlohmann::json second = reduce_pdf_files({"a.pdf"}, "ebook");
  ASSERT_FALSE(rejected) << second.dump();
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"a (reduced) (copy).pdf", "a (reduced).pdf", "a.pdf"}));
  EXPECT_EQ(undo_labels().back(), "Reduce \u201ca.pdf\u201d");
}

TEST_F(PdfCommandsTest, EachFileFailsWithItsReason) {
  make_pdf("locked.pdf", "-sOwnerPassword=o -sUserPassword=u");
  make_pdf("whole.pdf");
  // The first 300 bytes keep the start of the document but lose the rest.
  shell("head -c 300 '" + at("whole.pdf").string() + "' > '" + at("cut.pdf").string() + "'");
  write("notes.pdf", "just some text\n");
  // The marker starts 4 bytes before the 1,048,576th, so "/Byt" lies before that boundary and
  // "eRange" after it. A search in blocks of this size finds it only if it also looks across their
  // edges.
  std::string signed_bytes(1'048'576 - 4, '%');
  signed_bytes += "/ByteRange [0 1 2 3]\n";
  write("signed.pdf", signed_bytes);
  const nlohmann::json reply = reduce_pdf_files({"locked.pdf", "cut.pdf", "notes.pdf", "signed.pdf"});
  // All four fail, so the call is rejected and its message has a line for each file. "signed.pdf"
  // is the last, which is why no line break is expected after it.
  ASSERT_TRUE(rejected) << reply.dump();
  const std::string message = reply["message"];
  EXPECT_NE(message.find("locked.pdf: it is password-protected\n"), std::string::npos) << message;
  EXPECT_NE(message.find("cut.pdf: Ghostscript could not rewrite it: "), std::string::npos) << message;
  EXPECT_NE(message.find("notes.pdf: Ghostscript could not rewrite it; it may be damaged\n"), std::string::npos)
      << message;
  EXPECT_NE(message.find("signed.pdf: it is digitally signed, and a rewritten copy would invalidate the signature"),
            std::string::npos)
      << message;
  for (const std::string& name : names_in_work()) EXPECT_EQ(name.find(".plovik-pdf-"), std::string::npos) << name;
}

TEST_F(PdfCommandsTest, RefusesBeforeRegistering) {
  make_pdf("Report.PDF");
  fs::create_directories(at("scan.pdf"));
  write("a.txt", "text");
  EXPECT_EQ(reduce_pdf_files({"Report.PDF"}, "best")["message"], "Unknown PDF quality \u201cbest\u201d");
  EXPECT_EQ(reduce_pdf_files({})["message"], "Select PDF files to reduce");
  // The message names "scan.pdf", a folder, and not "Report.PDF" before it: the extension is
  // accepted in upper case.
  EXPECT_EQ(reduce_pdf_files({"Report.PDF", "scan.pdf"})["message"], "\u201cscan.pdf\u201d is not a PDF file");
  EXPECT_EQ(reduce_pdf_files({"a.txt"})["message"], "\u201ca.txt\u201d is not a PDF file");
  EXPECT_EQ(operations->find("pdf-1"), nullptr);
}

TEST_F(PdfCommandsTest, WithoutGhostscriptOnThePathTheMessageSaysWhereToGetIt) {
  make_pdf("a.pdf");
  // This folder does not exist, so no program can be found on PATH.
  const ScopedVariable path("PATH", (temp.path() / "nothing").string());
  const nlohmann::json reply = reduce_pdf_files({"a.pdf"});
  ASSERT_TRUE(rejected);
  EXPECT_EQ(reply["message"], "a.pdf: " + std::string(pdf::kMissingGhostscript));
}

TEST(GhostscriptCandidatesTest, InstalledVersionsComeNewestFirstThenTheBareNames) {
  testing_support::TempDir programs;
  // Versions compare number by number: 10.2.1 comes before 10.2, and both before 9.56.1, which a
  // comparison as text would put first. "old" has no number and goes last. The five folders and
  // the three bare names make the eight candidates.
  for (const char* version : {"gs9.56.1", "old", "gs10.2", "gs10.02.1", "gs10.2.1"}) {
    fs::create_directories(programs.path() / "gs" / version / "bin");
    std::ofstream(programs.path() / "gs" / version / "bin" / "gswin64c.exe") << "#!/bin/sh\n";
  }
  fs::create_directories(programs.path() / "gs" / "gs9.56.1" / "bin" / "gswin32c.exe");  // a folder: skipped
  const ScopedVariable variable("ProgramFiles", programs.str());
  const std::string gs = programs.str() + "/gs/";
  std::vector<std::string> candidates = pdf::ghostscript_candidates();
  // 10.02.1 and 10.2.1 have equal keys and keep the listing's order between them.
  ASSERT_EQ(candidates.size(), 8u);
  // Sorts just the two entries whose order is not fixed, so that the whole list can be compared.
  std::sort(candidates.begin(), candidates.begin() + 2);
  EXPECT_EQ(candidates, (std::vector<std::string>{gs + "gs10.02.1/bin/gswin64c.exe", gs + "gs10.2.1/bin/gswin64c.exe",
                                                  gs + "gs10.2/bin/gswin64c.exe", gs + "gs9.56.1/bin/gswin64c.exe",
                                                  gs + "old/bin/gswin64c.exe", "gswin64c", "gswin32c", "gs"}));
  // Ghostscript reads a percent sign in the output name as the start of a page number format, so
  // "50%.pdf" is passed as "50%%.pdf". The input name stays as it is.
  EXPECT_EQ(pdf::ghostscript_arguments("/in.pdf", "/t/50%.pdf", pdf::PdfQuality::ebook),
            (std::vector<std::string>{"-sDEVICE=pdfwrite", "-dPDFSETTINGS=/ebook", "-dAutoRotatePages=/None",
                                      "-dDetectDuplicateImages=true", "-dSAFER", "-dBATCH", "-dNOPAUSE",
                                      "-sOutputFile=/t/50%%.pdf", "-f", "/in.pdf"}));
}

// Page lines move `done` within the file's share; a warning line that is not UTF-8 is skipped.
TEST_F(PdfCommandsTest, PageLinesAdvanceAndOtherLinesAreIgnored) {
  write("a.pdf", std::string(1000, 'x'));
  // The script finds its output path among the arguments, as `gs` would. The octal bytes 377 and
  // 376 cannot occur in UTF-8, and they come before the page lines, so reading must go on after
  // them.
  const std::string bin = fake_gs(
      "for a in \"$@\"; do case \"$a\" in -sOutputFile=*) out=\"${a#-sOutputFile=}\";; esac; done\n"
      "printf 'Processing pages 1 through 10.\\n\\377\\376 warning about a name\\nPage 3\\n'\n"
      "printf 'small' > \"$out\"\n"
      "printf 'Page 10\\n'\n");
  const ScopedVariable path("PATH", bin + ":/usr/bin:/bin");
  operations::OperationControl control;
  // The file's share is 1000 and starts at 500, where earlier files would have ended. Page 10 of
  // 10 gives 500 + 1000 = 1500; page 3 of 10, in the second run, gives 500 + 300 = 800.
  const pdf::GhostscriptRun run{pdf::PdfQuality::screen, &control, 1000, 500};
  EXPECT_TRUE(pdf::run_ghostscript(at("a.pdf").string(), (temp.path() / "out.pdf").string(), run).has_value());
  EXPECT_EQ(control.done.load(), 1500u);
  // This script ends with success but writes no output file, which must count as a failure. The
  // progress stays where the last page line put it.
  const std::string partial = fake_gs("printf 'Processing pages 1 through 10.\\nPage 3\\n'\n");
  operations::OperationControl second;
  const pdf::GhostscriptRun three{pdf::PdfQuality::screen, &second, 1000, 500};
  auto failed = pdf::run_ghostscript(at("a.pdf").string(), (temp.path() / "out2.pdf").string(), three);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Ghostscript could not rewrite it; it may be damaged");
  EXPECT_EQ(second.done.load(), 800u);
}

// A cancel while Ghostscript runs kills it, removes the temporary folder and lists no error.
TEST_F(PdfCommandsTest, ACancelKillsGhostscriptAndLeavesNothing) {
  make_pdf("a.pdf");
  make_pdf("b.pdf");
  const fs::path marker = temp.path() / "gs.pid";
  // The pid is written under another name and then renamed, so the marker never exists without its
  // content. `exec` turns the shell into `sleep` under the same pid, so the process that is killed
  // is the one recorded.
  const std::string bin = fake_gs("echo $$ > '" + marker.string() + ".part'; mv '" + marker.string() + ".part' '" +
                                  marker.string() + "'\nexec sleep 600\n");
  const ScopedVariable path("PATH", bin + ":/usr/bin:/bin");
  nlohmann::json reply;
  show();
  std::thread run([&] {
    reply = call("reduce_pdfs", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", {"a.pdf", "b.pdf"}},
                                 {"quality", "screen"}, {"opId", "pdf-1"}});
  });
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(marker); }));
  int pid = 0;
  std::ifstream(marker) >> pid;
  operations->find("pdf-1")->cancel();
  // The script would sleep for 600 seconds, so an early end of this join depends on the kill.
  run.join();
  ASSERT_FALSE(rejected) << reply.dump();
  EXPECT_EQ(reply["reductions"], nlohmann::json::array());
  EXPECT_EQ(reply["outcome"]["errors"], nlohmann::json::array());
  EXPECT_EQ(names_in_work(), (std::vector<std::string>{"a.pdf", "b.pdf"}));
  // A pid of 0 would make `kill` ask about the test's own process group, so it is ruled out first.
  // Signal 0 sends nothing and only tests whether the process exists; one that has ended but was
  // not waited for still does.
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0) << "gs was killed and reaped";
}

}  // namespace
}  // namespace commands
