#include "lib/run.h"

#include <cstdio>
#include <string_view>

#include "lib/stub_commands.h"
#include "webview/application.h"

namespace lib {

int run(int argc, char** argv) {
  webview::Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") options.automation = true;
  }
  auto application = webview::Application::create(options);
  if (!application) {
    std::fprintf(stderr, "plovik: %s\n", application.error().message.c_str());
    return 1;
  }
  StubCommands commands(**application);
  return (*application)->run(commands);
}

}  // namespace lib
