/*
 * Checks how errno values become error texts and error kinds, and that the texts stay English
 * under a translated locale. The plain library text is the base: one form adds the error number
 * after it and another puts a context before it, and the tests compare these forms with each other
 * as well as with fixed strings. The locale test builds its own German locale and message catalog
 * in a temporary folder, so it changes process-wide locale state and has to put it back before it
 * judges the results.
 */
#include "os/file_errors.h"

#include <libintl.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "os/child_process.h"
#include "os/system_error.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace os {
namespace {

using base::ErrorKind;

// The numbers in the expected strings are Linux errno values. 99999 stands for no error, so the
// library's fallback text already holds the number and it shows up twice.
TEST(FileErrorText, IsTheLibraryTextWithTheNumber) {
  EXPECT_EQ(file_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(file_error_text(EACCES), "Permission denied (os error 13)");
  EXPECT_EQ(file_error_text(EINVAL), "Invalid argument (os error 22)");
  EXPECT_EQ(file_error_text(99999), "Unknown error 99999 (os error 99999)");
}

/// A message catalog (GNU .mo, no hash table) holding `original` translated as `translation`.
std::string message_catalog(const std::string& original, const std::string& translation) {
  // Copies the four bytes in the machine's own byte order; a reader of the catalog tells the order
  // from the magic number. The explicit length keeps zero bytes, which would otherwise end the
  // string.
  auto word = [](std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); };
  // The header is seven 4-byte words, so the table of originals starts at 28. Each table has one
  // entry of two words, length and offset, which puts the translations table at 36 and the first
  // string at 44.
  const std::uint32_t originals = 28, translations = originals + 8, strings = translations + 8;
  const auto original_at = strings;
  // The extra 1 skips the NUL after the original. "No such file or directory" has 25 bytes, so its
  // translation starts at 44 + 25 + 1 = 70.
  const auto translation_at = static_cast<std::uint32_t>(original_at + original.size() + 1);
  // The word order is fixed by the format: magic, revision, string count, the two table offsets,
  // then hash table size and offset. The lengths in the tables leave out the closing NUL, though
  // the NUL itself must be in the file.
  return word(0x950412de) + word(0) + word(1) + word(originals) + word(translations) + word(0) + word(strings) +
         word(static_cast<std::uint32_t>(original.size())) + word(original_at) +
         word(static_cast<std::uint32_t>(translation.size())) + word(translation_at) + original + '\0' +
         translation + '\0';
}

// The C library translates its error texts for the chosen messages locale; ours must stay the untranslated
// ones whichever locale the toolkit picks. A locale of our own and a translation of the library's own text
// prove the library would have answered otherwise.
TEST(FileErrorText, DoesNotFollowTheLocale) {
  testing_support::TempDir dir;
  os::ChildSpawn spawn;
  // The slash in the output name makes localedef write a folder there instead of adding to the
  // system's locale archive.
  spawn.argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", dir.str() + "/de_DE.UTF-8"};
  spawn.input = spawn.output = spawn.error = os::ChildStream::null;
  auto localedef = os::ChildProcess::spawn(spawn);
  ASSERT_TRUE(localedef.has_value()) << localedef.error().message;
  (*localedef)->wait_for_exit();
  // The exit status is not looked at; the compiled locale's presence is what counts.
  ASSERT_TRUE(std::filesystem::exists(dir.path() / "de_DE.UTF-8")) << "localedef made no locale";
  dir.write("messages/de/LC_MESSAGES/libc.mo",
            message_catalog("No such file or directory", "Datei oder Verzeichnis nicht gefunden"));
  // LOCPATH has to be set before setlocale, which searches it for the compiled locale.
  setenv("LOCPATH", dir.str().c_str(), 1);
  ASSERT_NE(bindtextdomain("libc", (dir.str() + "/messages").c_str()), nullptr);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  // Copied into a string at once, because strerror may reuse its buffer on a later call.
  const std::string translated = std::strerror(ENOENT);

  const std::string text = error_text(ENOENT);
  const std::string with_number = file_error_text(ENOENT);
  // The locale goes back to "C" before the checks, since a failing ASSERT returns at once and
  // would leave later tests in German.
  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
  ASSERT_EQ(translated, "Datei oder Verzeichnis nicht gefunden") << "the library ignored the test's locale";
  EXPECT_EQ(text, "No such file or directory");
  EXPECT_EQ(with_number, "No such file or directory (os error 2)");
}

TEST(ErrorText, IsTheLibraryTextAloneAndTheBaseOfEveryOtherForm) {
  EXPECT_EQ(error_text(EACCES), "Permission denied");
  EXPECT_EQ(error_text(99999), "Unknown error 99999");
  EXPECT_EQ(system_error(ENOENT, "/x").message, "/x: No such file or directory");
  // Ties the two forms together by construction, so a change to the base text cannot reach only
  // one of them.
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
  // Both error builders must give the same kind as the bare table lookup; the trace names the
  // errno of a failing row.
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
