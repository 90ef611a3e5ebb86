#pragma once
/// Turns a command body and its parameter list into the handler of a table row. The handler takes the
/// parameters in order, stops at the first that cannot be taken (rejecting with its string), runs the body
/// with the taken values and answers with the body's result:
/// - nothing (void) or `Null`: null;
/// - `JsonText`: that JSON text; `Bytes`: binary data; `nlohmann::json`, `nlohmann::ordered_json`: its
///   compact text; a number or a boolean: its JSON text;
/// - `tl::expected<T, failure::Failure>`: the value as above, or the failure record;
/// - `base::Result<T>`: the value as above, or the failure record of the error with its kind kept
///   (`failure::failure_from_error`).

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "commands/call.h"
#include "commands/state_names.h"
#include "failure/failure.h"

namespace commands {

/// A command's body behind its parameter takers, and the managed state objects those takers need.
class Handler {
 public:
  Handler() = default;
  /// Implicit, so that a plain callable is a handler that takes no state.
  template <class Run>
    requires std::is_invocable_v<const Run&, Call&>
  Handler(Run run, std::vector<StateNeed> states = {}) : run_(std::move(run)), states_(std::move(states)) {}

  void operator()(Call& call) const { run_(call); }
  const std::vector<StateNeed>& states() const { return states_; }

 private:
  std::function<void(Call&)> run_;
  std::vector<StateNeed> states_;
};

/// A result that is already JSON text (records written by their own compact writers).
struct JsonText {
  std::string text;
};

/// A binary result.
struct Bytes {
  std::string data;
};

/// The null answer of a command without a result.
struct Null {};

/// What a failing body rejects with.
using failure::Outcome;

namespace binding_internal {

inline void answer(Reply& reply, Null) { reply.answer_null(); }
inline void answer(Reply& reply, JsonText result) { reply.answer_json(std::move(result.text)); }
inline void answer(Reply& reply, Bytes result) { reply.answer_bytes(std::move(result.data)); }
inline void answer(Reply& reply, const nlohmann::json& result) {
  reply.answer_json(result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

inline void answer(Reply& reply, const nlohmann::ordered_json& result) {
  reply.answer_json(result.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

template <class T>
  requires std::is_arithmetic_v<T>
void answer(Reply& reply, T number) {
  answer(reply, nlohmann::json(number));
}

template <class T>
void answer(Reply& reply, tl::expected<T, failure::Failure> result) {
  if (!result) {
    reply.reject(result.error());
  } else if constexpr (std::is_void_v<T>) {
    reply.answer_null();
  } else {
    answer(reply, std::move(*result));
  }
}

template <class T>
void answer(Reply& reply, base::Result<T> result) {
  if (!result) {
    reply.reject(failure::failure_from_error(std::move(result.error())));
  } else if constexpr (std::is_void_v<T>) {
    reply.answer_null();
  } else {
    answer(reply, std::move(*result));
  }
}

template <class Body, class... Values>
void run_body(Call& call, const Body& body, Values&&... values) {
  if constexpr (std::is_void_v<std::invoke_result_t<const Body&, Values...>>) {
    body(std::forward<Values>(values)...);
    call.reply().answer_null();
  } else {
    answer(call.reply(), body(std::forward<Values>(values)...));
  }
}

/// Takes the parameters one after the other; `values` holds those taken so far.
template <class Body, class... Values>
void take_and_run(Call& call, const Body& body, std::tuple<Values...>& values) {
  std::apply([&](auto&... taken) { run_body(call, body, std::forward<Values>(taken)...); }, values);
}

template <class Body, class... Values, class Spec, class... Rest>
void take_and_run(Call& call, const Body& body, std::tuple<Values...>& values, const Spec& spec,
                  const Rest&... rest) {
  auto taken = spec.take(call);
  if (!taken) {
    call.reply().reject_message(taken.error());
    return;
  }
  auto more = std::tuple_cat(std::move(values),
                             std::tuple<typename Spec::value_type>(static_cast<typename Spec::value_type>(*taken)));
  take_and_run(call, body, more, rest...);
}

}  // namespace binding_internal

/// The handler that takes `specs` in order and runs `body` with the taken values.
template <class Body, class... Specs>
Handler bind_command(Body body, Specs... specs) {
  std::vector<StateNeed> states;
  (
      [&states] {
        if constexpr (requires { Specs::need(); }) states.push_back(Specs::need());
      }(),
      ...);
  return Handler(
      [body = std::move(body), ... specs = std::move(specs)](Call& call) {
        std::tuple<> none;
        binding_internal::take_and_run(call, body, none, specs...);
      },
      std::move(states));
}

}  // namespace commands
