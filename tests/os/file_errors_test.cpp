#include "os/file_errors.h"

#include <cerrno>
#include <clocale>

#include <gtest/gtest.h>

#include "os/system_error.h"
#include "support/matchers.h"

namespace os {
namespace {

using base::ErrorKind;

TEST(FileErrorText, IsTheLibraryTextWithTheNumber) {
  EXPECT_EQ(file_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(file_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(file_error_text(EINVAL), "Invalid argument (os error 22)");
  EXPECT_EQ(file_error_text(99999), "Unknown error 99999 (os error 99999)");
}

TEST(FileErrorText, DoesNotFollowTheLocale) {
  // Only C, C.UTF-8 and POSIX exist here; the text must not depend on whichever the toolkit picks.
  std::setlocale(LC_ALL, "C.UTF-8");
  EXPECT_EQ(file_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(error_text(ENOENT), "No such file or directory");
  std::setlocale(LC_ALL, "C");
}

TEST(ErrorText, IsTheLibraryTextAloneAndTheBaseOfEveryOtherForm) {
  EXPECT_EQ(error_text(EACCES), "Permission denied");
  EXPECT_EQ(error_text(99999), "Unknown error 99999");
  EXPECT_EQ(system_error(ENOENT, "/x").message, "/x: No such file or directory");
  for (int code : {ENOENT, ETIMEDOUT, ECONNREFUSED, 99999}) {
    EXPECT_EQ(file_error_text(code), error_text(code) + " (os error " + std::to_string(code) + ")");
  }
}

TEST(FileErrorKind, FollowsTheErrorNumber) {
  struct Row {
    int code;
    ErrorKind kind;
  };
  for (const Row& row : {Row{ENOENT, ErrorKind::not_found}, Row{ENOTDIR, ErrorKind::not_found},
                         Row{EACCES, ErrorKind::permission}, Row{EPERM, ErrorKind::permission},
                         Row{EEXIST, ErrorKind::already_exists}, Row{ENOTEMPTY, ErrorKind::not_empty},
                         Row{EIO, ErrorKind::unreachable}, Row{ENOTCONN, ErrorKind::unreachable},
                         Row{ETIMEDOUT, ErrorKind::unreachable}, Row{EHOSTDOWN, ErrorKind::unreachable},
                         Row{ESTALE, ErrorKind::unreachable}, Row{ENOSPC, ErrorKind::limit},
                         Row{EBUSY, ErrorKind::other}}) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(file_error_kind(row.code), row.kind);
  }
}

TEST(FileError, PutsTheContextFirst) {
  EXPECT_EQ(file_error(ENOENT, "cannot read /x"),
            (base::Error{ErrorKind::not_found, "cannot read /x: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace os
