#include "stub_commands.h"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_write.h"

namespace e2e {
namespace {

std::string failure_json(std::string_view message) {
  return base::JsonWriter()
      .begin_object()
      .key("kind").value("other")
      .key("service").null()
      .key("message").value(message)
      .end_object()
      .take();
}

}  // namespace

StubCommands::~StubCommands() {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
}

void StubCommands::spawn(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  workers_.emplace_back(std::move(work));
}

void StubCommands::handle(webview::Call call) {
  const std::string& command = call.command();
  nlohmann::json args = call.args_json().empty()
                            ? nlohmann::json()
                            : nlohmann::json::parse(call.args_json(), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    call.reply().reject_json(failure_json("The arguments are not valid JSON"));
    return;
  }
  auto reply = std::make_shared<webview::Reply>(std::move(call.reply()));

  if (command == "stub_echo") {
    reply->resolve_json(base::JsonWriter().begin_object().key("command").value(command).key("args").value(args)
                            .end_object().take());
  } else if (command == "stub_bytes") {
    spawn([reply] { reply->resolve_bytes(std::string("\x00\x01\x02\xff", 4)); });
  } else if (command == "stub_channel") {
    const nlohmann::json* reference = args.is_object() && args.contains("onMessage") ? &args["onMessage"] : nullptr;
    auto channel = reference && reference->is_string()
                       ? call.channel(reference->get<std::string>())
                       : base::Result<webview::Channel>(base::fail("stub_channel needs onMessage"));
    if (!channel) {
      reply->reject_json(failure_json(channel.error().message));
      return;
    }
    int count = args.value("count", 3);
    spawn([reply, channel = *channel, count]() mutable {
      for (int n = 0; n < count; ++n) {
        channel.send_json(base::JsonWriter().begin_object().key("n").value(n).end_object().take());
      }
      channel.end();
      reply->resolve_json("null");
    });
  } else if (command == "stub_emit") {
    std::string payload = args.is_object() && args.contains("payload") ? args["payload"].dump() : "null";
    spawn([this, reply, payload] {
      application_.emit("stub-event", payload);
      reply->resolve_json("null");
    });
  } else if (command == "stub_fail") {
    reply->reject_json(failure_json("The stub command failed as asked"));
  } else {
    reply->reject_json(failure_json("Not a test command: " + command));
  }
}

bool StubCommands::knows(std::string_view command) {
  for (std::string_view name : {"stub_echo", "stub_bytes", "stub_channel", "stub_emit", "stub_fail"}) {
    if (command == name) return true;
  }
  return false;
}

}  // namespace e2e
