/*
 * Sends the location commands through the in-process command table and compares the answer's kind
 * and, for most calls, its exact JSON text. Relative input is resolved and completed against
 * folders of an in-memory file system behind the router, while server addresses are read from
 * their text. Requests that lack a required key end as rejections.
 */
#include "commands/location_commands.h"

#include <gtest/gtest.h>

#include "commands/table.h"
#include "harness.h"
#include "router/router.h"
#include "vfs_testing/mem_fs.h"

namespace commands {
namespace {

class LocationCommandsTest : public ::testing::Test {
 protected:
  // Two folders that differ only in case, and a file with the same first letters, let the tests
  // tell matching by case, ranking and the folders-only rule apart.
  LocationCommandsTest() {
    memory->put_folder("/home/u/Docs");
    memory->put_folder("/home/u/docs");
    memory->put_file("/home/u/Document.txt", "x");
  }

  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  runtime::ElasticPool listings;
  // Built last, since the table takes `listings` and the callback hands `memory` to the router.
  commands_testing::Harness harness{command_table([](std::function<void()> work) { work(); }, listings),
                                    [this](StateRegistry& states) {
                                      router::RouterParts parts;
                                      parts.local = memory;
                                      states.manage(std::make_shared<router::Router>(std::move(parts)));
                                    }};
};

TEST_F(LocationCommandsTest, ResolveLocationAnswersTheFolderOrRejects) {
  // The spaces around the input are dropped, but its case is kept: the answer is "Docs", not its
  // neighbour "docs".
  EXPECT_EQ(harness.invoke("resolve_location", R"({"basePath":"/home/u","input":" Docs "})").answer,
            (Answer{AnswerKind::json, R"("local:///home/u/Docs")"}));
  EXPECT_EQ(harness.invoke("resolve_location", R"({"basePath":"/home/u","input":"Document.txt"})").answer,
            (Answer{AnswerKind::rejection,
                    R"({"kind":"other","service":null,"message":"Document.txt is not a folder"})"}));
  EXPECT_EQ(harness.invoke("resolve_location", R"({"basePath":"/home/u"})").answer.kind, AnswerKind::rejection);
}

TEST_F(LocationCommandsTest, CompletePathAnswersRows) {
  // "do" matches both folders whatever their case, with the exact-case match first. Document.txt
  // is left out because it is a file. The value ends in a slash, ready for typing the next part.
  EXPECT_EQ(
      harness.invoke("complete_path", R"({"basePath":"/home/u","query":"do","showHidden":false})").answer,
      (Answer{AnswerKind::json, R"([{"path":"local:///home/u/docs","value":"/home/u/docs/"},)"
                                R"({"path":"local:///home/u/Docs","value":"/home/u/Docs/"}])"}));
  EXPECT_EQ(harness.invoke("complete_path", R"({"basePath":"/home/u","query":"  ","showHidden":true})").answer,
            (Answer{AnswerKind::json, "[]"}));
}

TEST_F(LocationCommandsTest, ReadServerAddressAnswersTheReadingOrNull) {
  // The scheme is split into the kind "ftp" and the protocol "explicit", and "%20" in the path is
  // decoded to a space.
  EXPECT_EQ(harness.invoke("read_server_address", R"({"text":"ftpes://user@127.0.0.1:2121/a%20b"})").answer,
            (Answer{AnswerKind::json, R"({"host":"127.0.0.1","kind":"ftp","path":"/a b","port":2121,)"
                                      R"("protocols":["explicit"],"username":"user"})"}));
  // A port that the text does not name is answered as null, not filled in with a default; a
  // missing user is an empty string.
  EXPECT_EQ(harness.invoke("read_server_address", R"({"text":"davs://h/dav/"})").answer,
            (Answer{AnswerKind::json, R"({"host":"h","kind":"webdav","path":"/dav/","port":null,)"
                                      R"("protocols":["https:"],"username":""})"}));
  // A plain path is a valid question with the answer null, unlike the request without `text`
  // below, which is rejected.
  EXPECT_EQ(harness.invoke("read_server_address", R"({"text":"/home/u"})").answer,
            (Answer{AnswerKind::json, "null"}));
  EXPECT_EQ(harness.invoke("read_server_address", "{}").answer.kind, AnswerKind::rejection);
}

}  // namespace
}  // namespace commands
