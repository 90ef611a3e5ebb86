#include "commands/call.h"

#include "base/json_read.h"

namespace commands {

tl::expected<const nlohmann::json*, std::string> Call::arguments() {
  if (!arguments_) {
    if (arguments_text_.find_first_not_of(" \t\r\n") == std::string::npos) {
      arguments_ = nlohmann::json::object();
    } else {
      // Refused before parsing: the parsed value is copied and read by recursive steps.
      if (auto checked = base::check_json_depth(arguments_text_); !checked) {
        return tl::unexpected(std::move(checked.error().message));
      }
      auto parsed = nlohmann::json::parse(arguments_text_, nullptr, /*allow_exceptions=*/false);
      if (parsed.is_discarded() || !parsed.is_object()) {
        return tl::unexpected<std::string>("the arguments are not one JSON object");
      }
      arguments_ = std::move(parsed);
    }
  }
  return &*arguments_;
}

}  // namespace commands
