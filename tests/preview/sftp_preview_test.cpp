// Previews of files on an SFTP host (OpenSSH's sftp-server on pipes, serving a temporary folder): pictures
// get no automatic thumbnail, a PDF is rendered from a temporary copy that is gone afterwards, a PDF over
// 512 MiB is refused before any byte is copied, and a saved text keeps its mode on the host.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf_fixture.h"
#include "picture/picture.h"
#include "preview/saving.h"
#include "preview_fixture.h"
#include "sshfs/sftp_server_peer.h"
#include "support/waiting.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using commands_testing::sha256_hex;

std::string png_of(std::uint32_t width, std::uint32_t height) {
  testing_support::TempDir dir;
  picture::Picture picture{width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 4, 200)};
  EXPECT_TRUE(picture::write_png_file(picture, dir.str() + "/p.png").has_value());
  return testing_support::read_file(dir.path() / "p.png");
}

bool is_empty_folder(const fs::path& folder) { return fs::is_empty(folder); }

class SftpPreviewTest : public commands_testing::PreviewFixture {
 protected:
  SftpPreviewTest() {
    const char* saved = std::getenv("TMPDIR");
    if (saved) saved_tmpdir_ = saved;
    // The temporary copies go to a folder of this test, which must be empty again after each call.
    ::setenv("TMPDIR", temporary.str().c_str(), 1);
  }
  ~SftpPreviewTest() override {
    if (saved_tmpdir_) {
      ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  void SetUp() override {
    ASSERT_TRUE(server.start_error.empty()) << server.start_error;
    backend->router->ssh_sessions().put("testhost", server.location());
  }

  std::string remote(const std::string& name) const { return "ssh://testhost" + served.str() + "/" + name; }
  std::string served_path(const std::string& name) const { return served.str() + "/" + name; }

  /// Whether the server was asked to open `name` (its log has lines such as: open "/t/a.pdf" flags READ …).
  bool opened(const std::string& name) { return server.log().find("open \"" + served_path(name) + "\"") != std::string::npos; }

  testing_support::TempDir served;
  testing_support::TempDir temporary;
  sshfs_testing::SftpServerPeer server{served.str()};

 private:
  std::optional<std::string> saved_tmpdir_;
};

TEST_F(SftpPreviewTest, PicturesGetNoThumbnailAndAPdfIsRenderedFromACopyThatIsGoneAfterwards) {
  served.write("photo.png", png_of(64, 48));
  served.write("doc.pdf", preview_testing::empty_pdf({{595, 842}}));
  EXPECT_EQ(call("thumbnail", {{"path", remote("photo.png")}, {"opId", "thumb-1"}})["rejected"],
            "Automatic thumbnails are local only");

  const json pdf = call("thumbnail", {{"path", remote("doc.pdf")}, {"opId", "thumb-2"}});
  ASSERT_TRUE(pdf.is_string()) << pdf.dump();
  auto picture = picture::decode_picture(testing_support::read_file(pdf.get<std::string>()));
  ASSERT_TRUE(picture.has_value());
  EXPECT_EQ(picture->width, 226u);
  EXPECT_EQ(picture->height, 320u);
  EXPECT_TRUE(is_empty_folder(temporary.path()));
  // The server's log reaches us through a pipe after its replies: once the PDF's open is there, the
  // picture was never opened.
  ASSERT_TRUE(testing_support::eventually([&] { return opened("doc.pdf"); }));
  EXPECT_FALSE(opened("photo.png"));
}

TEST_F(SftpPreviewTest, PdfPagesOfTheHostAreCopiedWithinFiveHundredTwelveMebibytes) {
  served.write("doc.pdf", preview_testing::empty_pdf({{842, 595}}));
  const std::string png = bytes(remote("doc.pdf"), 1)["bytes"];
  ASSERT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(static_cast<unsigned char>(png[18]) << 8 | static_cast<unsigned char>(png[19]), 1600);  // width
  EXPECT_TRUE(is_empty_folder(temporary.path()));

  {
    std::ofstream(served_path("big.pdf")).flush();
  }
  fs::resize_file(served_path("big.pdf"), 536'870'913);  // sparse: 512 MiB and one byte
  EXPECT_EQ(bytes(remote("big.pdf"), 1)["rejected"], "Remote PDFs are previewed up to 512 MiB; copy this file locally");
  EXPECT_TRUE(is_empty_folder(temporary.path()));
  // The server's log reaches us through a pipe after its replies, in the order of the requests: once the
  // open of a text shown after the large PDF was refused is there, the large one was never opened.
  served.write("after.txt", "after\n");
  (void)view(remote("after.txt"));
  ASSERT_TRUE(testing_support::eventually([&] { return opened("after.txt"); })) << server.log();
  EXPECT_FALSE(opened("big.pdf"));
}

TEST_F(SftpPreviewTest, ASavedTextKeepsItsModeOnTheHost) {
  served.write("notes.txt", "old\n");
  fs::permissions(served_path("notes.txt"), fs::perms(0640));
  const json shown = view(remote("notes.txt"));
  ASSERT_EQ(shown["text"], "old\n") << shown.dump();
  ASSERT_EQ(shown["revision"], sha256_hex("old\n"));
  const json saved = save(remote("notes.txt"), "new\n", shown["revision"]);
  ASSERT_EQ(saved["revision"], sha256_hex("new\n")) << saved.dump();
  EXPECT_EQ(testing_support::read_file(served.path() / "notes.txt"), "new\n");
  EXPECT_EQ(fs::status(served_path("notes.txt")).permissions(), fs::perms(0640));
  for (const auto& entry : fs::directory_iterator(served.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".plovik-save-"), std::string::npos) << entry.path();
  }
  // The revision shown before the save no longer matches.
  EXPECT_EQ(save(remote("notes.txt"), "again\n", shown["revision"])["rejected"], preview::kChangedSinceOpened);
  EXPECT_EQ(testing_support::read_file(served.path() / "notes.txt"), "new\n");
}

}  // namespace
}  // namespace commands
