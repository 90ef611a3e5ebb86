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

// The one table every system call's failure goes through; the rows the file and socket calls once read
// differently (ENAMETOOLONG, ENOTEMPTY, ENOTCONN) are among them.
TEST(ErrorKindTable, FollowsTheErrorNumber) {
  struct Row {
    int code;
    ErrorKind kind;
  };
  const Row rows[] = {
      {ENOENT, ErrorKind::not_found},        {ENOTDIR, ErrorKind::not_found},
      {ENODEV, ErrorKind::not_found},        {EACCES, ErrorKind::permission},
      {EPERM, ErrorKind::permission},        {EEXIST, ErrorKind::already_exists},
      {EADDRINUSE, ErrorKind::already_exists}, {ENOTEMPTY, ErrorKind::not_empty},
      {EIO, ErrorKind::unreachable},         {ENOTCONN, ErrorKind::unreachable},
      {ETIMEDOUT, ErrorKind::unreachable},   {EHOSTDOWN, ErrorKind::unreachable},
      {EHOSTUNREACH, ErrorKind::unreachable}, {ENETUNREACH, ErrorKind::unreachable},
      {ESTALE, ErrorKind::unreachable},      {ECONNREFUSED, ErrorKind::refused},
      {ECONNRESET, ErrorKind::unreachable},  {EPIPE, ErrorKind::unreachable},
      {EINVAL, ErrorKind::invalid_input},    {ENAMETOOLONG, ErrorKind::invalid_input},
      {ELOOP, ErrorKind::invalid_input},     {ENOSPC, ErrorKind::limit},
      {EDQUOT, ErrorKind::limit},            {EMFILE, ErrorKind::limit},
      {ENFILE, ErrorKind::limit},            {EMSGSIZE, ErrorKind::limit},
      {EFBIG, ErrorKind::limit},             {ENOTSUP, ErrorKind::unsupported},
      {ECANCELED, ErrorKind::cancelled},     {EBUSY, ErrorKind::other},
      {99999, ErrorKind::other},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(error_kind(row.code), row.kind);
    EXPECT_EQ(file_error(row.code, "x").kind, row.kind);
    EXPECT_EQ(system_error(row.code, "x").kind, row.kind);
  }
}

TEST(FileError, PutsTheContextFirst) {
  EXPECT_EQ(file_error(ENOENT, "cannot read /x"),
            (base::Error{ErrorKind::not_found, "cannot read /x: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace os
