/*
 * Checks which operations an injected fault or a dropped session makes fail, and that a refused
 * one leaves the wrapped location alone. Each table row holds a function that sets up the fault,
 * runs one operation and returns its status. The single test runs every row against a fresh
 * location in memory, compares the status, and then looks at that location directly, behind the
 * wrapper.
 */
#include "vfs_testing/fault_fs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/matchers.h"
#include "vfs_testing/mem_fs.h"

namespace vfs_testing {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;
using testing_support::IsOk;

// Drops the value and keeps the error, so that operations with different result types fit the one
// function type of the table.
template <class T>
base::Status status_of(const base::Result<T>& result) {
  if (!result) return base::fail(result.error());
  return {};
}

struct FaultRow {
  const char* label;
  /// Sets the fault up and runs the operation under test; "/file" holds "content" in the inner location.
  std::function<base::Status(FaultFs&)> run;
  std::optional<ErrorKind> kind;  ///< none: the operation succeeds
  // Compared only when kind is set; rows that succeed leave it empty.
  std::string message;
};

std::vector<FaultRow> fault_rows() {
  const std::string unsupported(MemFs::kUnsupported);
  return {
      {"unsupported answers with the inner location's text",
       [](FaultFs& fs) {
         // An empty path makes the fault apply to the operation on any path, as the stat of
         // "/file" shows.
         fs.add({Fault::Kind::unsupported, "stat", ""});
         return status_of(fs.stat("/file"));
       },
       ErrorKind::unsupported, unsupported},
      {"unsupported on one path leaves other paths",
       [](FaultFs& fs) {
         fs.add({Fault::Kind::unsupported, "stat", "/other"});
         return status_of(fs.stat("/file"));
       },
       std::nullopt, ""},
      {"unsupported on one operation leaves the others",
       [](FaultFs& fs) {
         fs.add({Fault::Kind::unsupported, "stat", ""});
         // stat and file_metadata are matched by name as separate operations, even on the same
         // path.
         return status_of(fs.file_metadata("/file"));
       },
       std::nullopt, ""},
      {"a list_dir fault does not reach list_dir_stream",
       [](FaultFs& fs) {
         fs.add({Fault::Kind::unsupported, "list_dir", ""});
         return status_of(fs.list_dir_stream("/"));
       },
       std::nullopt, ""},
      {"a dropped session fails every blocking operation",
       [](FaultFs& fs) {
         fs.drop_session();
         return status_of(fs.stat("/file"));
       },
       ErrorKind::unreachable, FaultFs::kSessionLost},
      {"a dropped session wins over an injected fault",
       [](FaultFs& fs) {
         fs.add({Fault::Kind::unsupported, "create_dir", ""});
         // Both causes are now active, and the expected kind shows that the lost session is
         // reported first.
         fs.drop_session();
         return fs.create_dir("/folder");
       },
       ErrorKind::unreachable, FaultFs::kSessionLost},
      {"a dropped session fails the next read of an open reader",
       [](FaultFs& fs) {
         // Opened before the drop, since opening is a blocking operation and would itself fail
         // afterwards.
         auto reader = fs.open_read("/file");
         // A lambda without a stated return type needs the same type at every return, hence the
         // explicit Status.
         if (!reader) return base::Status(base::fail(reader.error()));
         fs.drop_session();
         char buffer[4];
         return status_of((*reader)->read(buffer, sizeof buffer));
       },
       ErrorKind::unreachable, FaultFs::kSessionLost},
      {"a dropped session fails the shut-down of an open writer",
       [](FaultFs& fs) {
         auto writer = fs.open_write_for_transfer("/new");
         if (!writer) return base::Status(base::fail(writer.error()));
         // The write must succeed while the session is still up, so that the failure can only come
         // from the shut-down.
         if (auto written = writer->stream->write("abc", 3); !written) return base::Status(base::fail(written.error()));
         fs.drop_session();
         return writer->stream->shutdown();
       },
       ErrorKind::unreachable, FaultFs::kSessionLost},
      {"immediate operations still answer after a drop",
       [](FaultFs& fs) {
         fs.drop_session();
         // Joining only builds a path, so it does not need the session.
         return status_of(fs.join("/", "name"));
       },
       std::nullopt, ""},
  };
}

TEST(FaultFsTest, UnsupportedAndDroppedSessionsFailOnlyWhatTheyName) {
  for (const FaultRow& row : fault_rows()) {
    SCOPED_TRACE(row.label);
    // Complete-on-close, so a write whose shut-down the wrapper refused leaves nothing to see.
    auto memory = std::make_shared<MemFs>(MemFsOptions{.writes_appear_on_shutdown = true});
    memory->put_file("/file", "content");
    // The test keeps its own pointer to the memory location, so it can still look inside after a
    // row has dropped the wrapper's session.
    FaultFs fs(memory);
    base::Status status = row.run(fs);
    if (row.kind) {
      EXPECT_THAT(status, FailsWith(*row.kind, row.message));
    } else {
      EXPECT_THAT(status, IsOk());
    }
    // Nothing a fault refused reached the inner location.
    EXPECT_EQ(memory->content("/file"), "content");
    // /folder would come from the refused create_dir, and /new from the writer that took bytes but
    // was never shut down successfully.
    EXPECT_FALSE(memory->exists("/folder"));
    EXPECT_FALSE(memory->exists("/new"));
  }
}

}  // namespace
}  // namespace vfs_testing
