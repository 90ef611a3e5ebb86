#pragma once
/// Helpers shared by the commands of many groups: blocking work off the task threads, the per-item steps
/// that stop at the first failure, and finding a tab of a pane.

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "commands/binding.h"
#include "commands/dispatcher.h"
#include "failure/failure.h"

namespace commands {

namespace helpers_internal {

template <class T>
Outcome<T> to_command_result(Outcome<T> result) {
  return result;
}

template <class T>
Outcome<T> to_command_result(base::Result<T> result) {
  if (!result) return failure::reject(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Outcome<T>();
  } else {
    return Outcome<T>(std::move(*result));
  }
}

}  // namespace helpers_internal

/// Runs one blocking step on the blocking pool (`blocking_pool` starts it there) and waits for it; the
/// waiting task keeps its own pool thread. The step gives `base::Result<T>`, whose error becomes its failure
/// record (`failure::failure_from_error`), or `Outcome<T>`. A step that throws, or that the pool drops without running
/// it, gives the generic failure; the detail goes to standard error.
template <class T, class Step>
Outcome<T> run_blocking(const TaskRunner& blocking_pool, Step step) {
  auto promise = std::make_shared<std::promise<Outcome<T>>>();
  auto future = promise->get_future();
  try {
    blocking_pool([promise = std::move(promise), step = std::move(step)]() mutable {
      try {
        promise->set_value(helpers_internal::to_command_result<T>(step()));
      } catch (const std::exception& error) {
        log_unexpected("blocking step", error.what());
        promise->set_value(tl::unexpected(generic_failure()));
      } catch (...) {
        log_unexpected("blocking step", "unknown exception");
        promise->set_value(tl::unexpected(generic_failure()));
      }
    });
  } catch (const std::exception& error) {
    log_unexpected("blocking step", error.what());
    return tl::unexpected(generic_failure());
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    log_unexpected("blocking step", "dropped before it ran");
    return tl::unexpected(generic_failure());
  }
}

/// Maps each item in order with `step` (an item to `Outcome<U>`) and stops at the first failure, which
/// becomes the result; items after it are not mapped.
template <class Item, class Step>
auto map_each(const std::vector<Item>& items, Step step)
    -> Outcome<std::vector<typename std::invoke_result_t<Step&, const Item&>::value_type>> {
  std::vector<typename std::invoke_result_t<Step&, const Item&>::value_type> mapped;
  mapped.reserve(items.size());
  for (const Item& item : items) {
    auto one = step(item);
    if (!one) return tl::unexpected(std::move(one.error()));
    mapped.push_back(std::move(*one));
  }
  return mapped;
}

/// The message of a tab id that the named pane does not hold: "no tab " and the id.
inline std::string no_tab_message(std::string_view tab_id) { return "no tab " + std::string(tab_id); }

/// The first of one pane's tabs whose id equals `tab_id` exactly; a tab of the other pane is not found.
template <class Tab>
Outcome<const Tab*> find_pane_tab(const std::vector<Tab>& tabs, std::string_view tab_id) {
  for (const Tab& tab : tabs) {
    if (tab.id == tab_id) return &tab;
  }
  return failure::reject(base::ErrorKind::not_found, no_tab_message(tab_id));
}

}  // namespace commands
