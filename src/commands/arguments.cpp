/*
 * Builds the layer's rejection strings and reads single JSON values into C++ values. Looking up a
 * key has three outcomes: a failure when the arguments are not one object, a null pointer when the
 * key is absent, or a pointer to the value, which may itself be JSON null. The readers test the
 * JSON type and convert nothing, so the number 1 is neither a flag nor a text. They give a bare
 * reason, which the takers wrap with key and command.
 */
#include "commands/arguments.h"

#include "base/unicode.h"

namespace commands {

namespace {

// Command names and keys come from the page: a long one is cut, so a message stays readable.
std::string quoted(std::string_view text) { return '"' + base::excerpt(text) + '"'; }

}  // namespace

std::string invalid_args_message(std::string_view command, std::string_view key, std::string_view reason) {
  // For example: invalid args "paneId" for command "paste_clipboard": expected "left" or "right".
  return "invalid args " + quoted(key) + " for command " + quoted(command) + ": " + std::string(reason);
}

std::string not_found_message(std::string_view command) { return "command " + quoted(command) + " not found"; }

Read<const nlohmann::json*> find_argument(Call& call, std::string_view key) {
  auto arguments = call.arguments();
  if (!arguments) return tl::unexpected(invalid_args_message(call.command(), key, arguments.error()));
  auto found = (*arguments)->find(std::string(key));
  // Absence is a success holding a null pointer, because the taker decides whether it is an error.
  // A found pointer leads into the call's parsed arguments, so it must not outlive the call.
  if (found == (*arguments)->end()) return nullptr;
  return &*found;
}

Read<std::string> TextReader::operator()(const nlohmann::json& value, const CallContext&) const {
  if (!value.is_string()) return tl::unexpected<std::string>("expected a string");
  return value.get<std::string>();
}

Read<bool> FlagReader::operator()(const nlohmann::json& value, const CallContext&) const {
  if (!value.is_boolean()) return tl::unexpected<std::string>("expected a boolean");
  return value.get<bool>();
}

Read<PaneSide> PaneReader::operator()(const nlohmann::json& value, const CallContext&) const {
  if (value.is_string()) {
    if (auto side = state::parse_pane_side(value.get_ref<const std::string&>())) return *side;
  }
  return tl::unexpected<std::string>(R"(expected "left" or "right")");
}

Read<nlohmann::json> ObjectReader::operator()(const nlohmann::json& value, const CallContext&) const {
  if (!value.is_object()) return tl::unexpected<std::string>("expected an object");
  return value;
}

Read<Channel> ChannelReader::operator()(const nlohmann::json& value, const CallContext& context) const {
  if (!value.is_string()) return tl::unexpected<std::string>("expected a channel");
  auto opened = context.channel(value.get_ref<const std::string&>());
  if (!opened) return tl::unexpected<std::string>("expected a channel");
  return std::move(*opened);
}

}  // namespace commands
