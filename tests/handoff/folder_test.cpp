#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "handoff/server.h"
#include "support/look_alike_names.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace handoff {
namespace {

namespace fs = std::filesystem;
using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::HasValue;

// The folder a handed text opens: the folder itself or a file's folder, and never a folder other than the
// one named, whose name is shown alike with another's or is not valid UTF-8.
TEST(LocalFolderToOpen, OpensTheNamedFolderOrRefusesWhatCannotBeToldApart) {
  testing_support::TempDir dir;
  const std::string root = fs::canonical(dir.path()).string();
  for (const auto& item : testing_support::look_alike_items()) dir.write("files/" + item.name, item.content);
  dir.write("d\xEF\xBF\xBD/x", "a real name holding U+FFFD, shown alike with the next");
  dir.write("d\xFF/x", "a name that is not valid UTF-8");
  dir.write("solo\xEF\xBF\xBD/x", "the only one shown so");
  fs::create_directory_symlink(root + "/d\xFF", root + "/link");

  EXPECT_THAT(local_folder_to_open("sftp://host/x"), HasValue(std::string("sftp://host/x")));
  EXPECT_THAT(local_folder_to_open(root + "/files"), HasValue(root + "/files"));
  EXPECT_THAT(local_folder_to_open(root + "/files/solo\xEF\xBF\xBD"), HasValue(root + "/files"));
  EXPECT_THAT(local_folder_to_open(root + "/solo\xEF\xBF\xBD/x"), HasValue(root + "/solo\xEF\xBF\xBD"));
  EXPECT_THAT(local_folder_to_open(root + "/missing"), FailsWith(ErrorKind::not_found));
  for (const std::string& refused :
       {root + "/files/caf\xEF\xBF\xBD", root + "/d\xEF\xBF\xBD", root + "/d\xEF\xBF\xBD/x", root + "/link"}) {
    EXPECT_THAT(local_folder_to_open(refused), FailsWith(ErrorKind::invalid_input)) << refused;
  }
}

}  // namespace
}  // namespace handoff
