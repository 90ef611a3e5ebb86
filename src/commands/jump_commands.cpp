/*
 * Answers searches of the jump list, edits it, and records folder visits in it. The three commands
 * run on the blocking pool and go through Jumps::change_list, whose callback edits the entries in
 * place and returns whether it changed them. Visits take a separate path: JumpVisits gives a
 * listing command a function that queues each visit and does not wait for it.
 */
#include "commands/jump_commands.h"

#include <optional>
#include <utility>

#include "commands/arguments.h"
#include "commands/call.h"
#include "commands/helpers.h"
#include "commands/state_registry.h"
#include "jumps/matching.h"
#include "location/location.h"
#include "router/typed_location.h"

namespace commands {
namespace {

constexpr std::size_t kResultsPerClass = 20;

base::Result<JsonText> query(jumps::Jumps& jumps, const std::string& text, const std::optional<std::string>& near) {
  const std::optional<std::string> near_key = near ? location::location_host_key(*near) : std::nullopt;
  const std::vector<std::string> words = jumps::query_words(text);
  std::vector<jumps::JumpMatch> matches;
  // A query may also replace the entries, so it goes through change_list like the edits do. The
  // callback can return only the changed flag, so the matches leave through the captured variable.
  auto done = jumps.change_list([&](std::vector<jumps::Entry>& entries) -> base::Result<bool> {
    jumps::JumpQueryOutcome outcome = jumps::query_blocking(entries, words, near_key, kResultsPerClass);
    matches = std::move(outcome.matches);
    entries = std::move(outcome.entries);
    return outcome.changed;
  });
  if (!done) return base::fail(std::move(done.error()));
  return JsonText{jumps::serialize_matches(matches)};
}

base::Result<JsonText> remove(jumps::Jumps& jumps, const std::string& path) {
  auto done = jumps.change_list([&path](std::vector<jumps::Entry>& entries) -> base::Result<bool> {
    // Compares whole paths: removing /a leaves /a/b in place. A path that is not listed reports no
    // change and still answers null.
    const auto removed = std::erase_if(entries, [&path](const jumps::Entry& entry) { return entry.path == path; });
    return removed > 0;
  });
  if (!done) return base::fail(std::move(done.error()));
  return JsonText{"null"};
}

base::Result<JsonText> clear(jumps::Jumps& jumps) {
  auto done = jumps.change_list([](std::vector<jumps::Entry>& entries) -> base::Result<bool> {
    entries.clear();
    return true;
  });
  if (!done) return base::fail(std::move(done.error()));
  return JsonText{"null"};
}

}  // namespace

std::vector<CommandRow> jump_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"jump_query", RunKind::task,
                  bind_command([blocking_pool](jumps::Jumps& jumps, std::string text, std::optional<std::string> near) {
                    // The strings move into the task, but jumps is only referenced, so the
                    // registered state must outlive the task.
                    return run_blocking<JsonText>(blocking_pool, [&jumps, text = std::move(text), near = std::move(near)] {
                      return query(jumps, text, near);
                    });
                  }, state<jumps::Jumps>(), text("query"), optional(text("near")))});
  rows.push_back({"jump_remove", RunKind::task,
                  bind_command([blocking_pool](jumps::Jumps& jumps, std::string path) {
                    return run_blocking<JsonText>(blocking_pool,
                                                  [&jumps, path = std::move(path)] { return remove(jumps, path); });
                  }, state<jumps::Jumps>(), text("path"))});
  rows.push_back({"jump_clear", RunKind::task, bind_command([blocking_pool](jumps::Jumps& jumps) {
                    return run_blocking<JsonText>(blocking_pool, [&jumps] { return clear(jumps); });
                  }, state<jumps::Jumps>())});
  return rows;
}

namespace locations {

void spawn_jump_visit(const TaskRunner& blocking_pool, std::shared_ptr<jumps::Jumps> jumps, std::string location) {
  // Without a jump list there is nothing to record, so no task is queued. Otherwise the task owns
  // both the list and the text, and the caller may drop its own at once.
  if (!jumps) return;
  blocking_pool([jumps = std::move(jumps), location = std::move(location)] { jumps::record_visit(*jumps, location); });
}

}  // namespace locations

Read<JumpVisits::value_type> JumpVisits::take(Call& call) const {
  std::shared_ptr<jumps::Jumps> jumps = call.states().find_shared<jumps::Jumps>();
  // Yields an empty std::function, which throws if called, so the receiver has to test it first.
  if (!jumps) return value_type();
  return value_type([pool = blocking_pool, jumps = std::move(jumps)](const std::string& location) {
    locations::spawn_jump_visit(pool, jumps, location);
  });
}

}  // namespace commands
