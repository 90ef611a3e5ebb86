/*
 * Answers the bridge's test commands, some at once on the calling thread and others from a worker
 * thread. handle() parses the arguments, moves the reply into shared ownership and picks a branch
 * by command name; a worker's lambda holds that reply, so it outlives the call. Threads gather in
 * workers_ under the mutex and are joined only by the destructor.
 */
#include "stub_commands.h"

#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json_write.h"
#include "failure/failure.h"

namespace e2e {
namespace {

failure::Failure stub_failure(std::string message) {
  return failure::Failure{failure::FailureKind::other, std::nullopt, std::move(message)};
}

}  // namespace

// The local vector is destroyed after the lock is released, and each jthread joins then. The
// application must still be alive at that point, because a stub_emit worker uses it.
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

void StubCommands::handle(ipc::Call call) {
  const std::string& command = call.command();
  // Absent arguments become a JSON null, and text that does not parse gives a discarded value
  // instead of an exception.
  nlohmann::json args = call.arguments().empty()
                            ? nlohmann::json()
                            : nlohmann::json::parse(call.arguments(), nullptr, /*allow_exceptions=*/false);
  if (args.is_discarded()) {
    call.reply().reject(stub_failure("The arguments are not valid JSON"));
    return;
  }
  // std::function needs a copyable callable, so the workers capture a shared pointer to the reply.
  auto reply = std::make_shared<ipc::Reply>(std::move(call.reply()));

  if (command == "stub_echo") {
    reply->answer_json(base::JsonWriter().begin_object().key("command").value(command).key("args").value(args)
                           .end_object().take());
  } else if (command == "stub_bytes") {
    // The explicit length keeps all four bytes; without it the string would end at the leading
    // zero byte.
    spawn([reply] { reply->answer_bytes(std::string("\x00\x01\x02\xff", 4)); });
  } else if (command == "stub_channel") {
    const nlohmann::json* reference = args.is_object() && args.contains("onMessage") ? &args["onMessage"] : nullptr;
    auto channel = reference && reference->is_string()
                       ? call.channel(reference->get<std::string>())
                       : base::Result<ipc::Channel>(base::fail("stub_channel needs onMessage"));
    if (!channel) {
      reply->reject(stub_failure(channel.error().message));
      return;
    }
    // A valid channel implies that args is an object, which value() requires.
    int count = args.value("count", 3);
    const bool bytes = args.value("bytes", false);
    spawn([reply, channel = *channel, count, bytes]() mutable {
      for (int n = 0; n < count; ++n) {
        // Bytes messages n bytes long, each byte n; JSON messages {"n": n}.
        if (bytes) (void)channel.send_bytes(std::string(static_cast<std::size_t>(n), static_cast<char>(n)));
        else (void)channel.send_json(base::JsonWriter().begin_object().key("n").value(n).end_object().take());
      }
      reply->answer_null();
    });
  } else if (command == "stub_emit") {
    std::string payload = args.is_object() && args.contains("payload") ? args["payload"].dump() : "null";
    spawn([this, reply, payload] {
      application_.emit("stub-event", payload);
      reply->answer_null();
    });
  } else if (command == "stub_fail") {
    reply->reject(stub_failure("The stub command failed as asked"));
  } else {
    reply->reject(stub_failure("Not a test command: " + command));
  }
}

bool StubCommands::knows(std::string_view command) {
  // Keep these names in step with the branches of handle(): the test program sends a name missing
  // here to the dispatcher instead.
  for (std::string_view name : {"stub_echo", "stub_bytes", "stub_channel", "stub_emit", "stub_fail"}) {
    if (command == name) return true;
  }
  return false;
}

}  // namespace e2e
