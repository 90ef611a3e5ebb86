#include "gdrive/endpoints.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace gdrive {
namespace {

TEST(DriveEndpointsTest, OnlyHttpsOrLoopbackHttpMayCarryAToken) {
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

TEST(DriveEndpointsTest, TheEnvironmentReplacesEachAddress) {
  const std::string variable(kTokenVariable);
  ::unsetenv(std::string(kApiVariable).c_str());
  ::setenv(variable.c_str(), "http://127.0.0.1:4000/token", 1);
  auto endpoints = endpoints_from_environment();
  ASSERT_TRUE(endpoints);
  EXPECT_EQ(endpoints->token, "http://127.0.0.1:4000/token");
  EXPECT_EQ(endpoints->api, Endpoints{}.api);
  EXPECT_EQ(Endpoints{}.scope.size(), 37u);

  ::setenv(variable.c_str(), "http://attacker.example/token", 1);
  auto refused = endpoints_from_environment();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, base::ErrorKind::invalid_input);
  EXPECT_NE(refused.error().message.find(variable), std::string::npos);
  ::unsetenv(variable.c_str());
}

}  // namespace
}  // namespace gdrive
