/*
 * Checks which addresses are accepted for Google requests and how the program's own set is
 * replaced. use_program_endpoints() sets state shared by the whole process, and
 * program_endpoints() returns it or an error. The second test therefore relies on starting from
 * the defaults and puts them back at the end.
 */
#include "gdrive/endpoints.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace gdrive {
namespace {

TEST(DriveEndpointsTest, OnlyHttpsOrLoopbackHttpMayCarryAToken) {
  // Https may go to any host and port; plain http needs a loopback host.
  for (const char* accepted : {"https://www.googleapis.com/drive/v3", "http://127.0.0.1:8080/drive/v3",
                               "http://localhost:9/token", "http://[::1]:9/token", "https://example.com:8443/x"}) {
    EXPECT_TRUE(is_acceptable_endpoint(accepted)) << accepted;
  }
  for (const char* refused : {"http://www.googleapis.com/drive/v3", "http://10.0.0.1/token", "ftp://127.0.0.1/x",
                              "https://user:pw@example.com/x", "https://example.com/x?y=1", "not a url",
                              "http://127.0.0.1.example.com/x"}) {
    EXPECT_FALSE(is_acceptable_endpoint(refused)) << refused;
  }
}

TEST(DriveEndpointsTest, TheProgramUsesGoogleUnlessStartedWithCheckedAddresses) {
  ASSERT_TRUE(program_endpoints());
  EXPECT_EQ(*program_endpoints(), Endpoints{});
  // The shipped program reads no address from its environment.
  ::setenv("PLOVIK_GOOGLE_TOKEN_URL", "http://127.0.0.1:4000/token", 1);
  EXPECT_EQ(*program_endpoints(), Endpoints{});
  ::unsetenv("PLOVIK_GOOGLE_TOKEN_URL");

  // Only the token address changes; the others keep their defaults.
  Endpoints local;
  local.token = "http://127.0.0.1:4000/token";
  use_program_endpoints(local);
  ASSERT_TRUE(program_endpoints());
  EXPECT_EQ(program_endpoints()->token, "http://127.0.0.1:4000/token");
  EXPECT_EQ(program_endpoints()->api, Endpoints{}.api);
  EXPECT_EQ(Endpoints{}.scope.size(), 37u);

  Endpoints away;
  away.upload = "http://attacker.example/upload";
  use_program_endpoints(away);
  // One bad address fails the whole set, and the error names its field.
  ASSERT_FALSE(program_endpoints());
  EXPECT_EQ(program_endpoints().error().kind, base::ErrorKind::invalid_input);
  EXPECT_NE(program_endpoints().error().message.find("upload"), std::string::npos);
  use_program_endpoints(Endpoints{});
}

}  // namespace
}  // namespace gdrive
