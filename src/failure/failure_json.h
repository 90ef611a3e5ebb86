#pragma once
/// The wire form of a failure record, declared as a shape so that every record that carries one (a tab's
/// "unavailable", a listing's "error") writes it the same way.

#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "failure/failure.h"

namespace failure {

inline void write_json_value(base::JsonWriter& out, FailureKind kind) { out.value(kind_name(kind)); }
inline void write_json_value(base::JsonWriter& out, FailureService service) { out.value(service_name(service)); }
/// Reads the wire names back; any other name is refused.
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, FailureKind& kind);
[[nodiscard]] base::Status read_json_value(base::JsonCursor& cursor, FailureService& service);

/// {"kind","service","message"}, "service" null when none.
constexpr auto json_shape(const Failure*) {
  using base::json_member;
  return base::json_record<Failure>("Failure", base::JsonForms::object, json_member<&Failure::kind>("kind"),
                                    json_member<&Failure::service>("service"),
                                    json_member<&Failure::message>("message"));
}

}  // namespace failure

namespace base {

// In the error kind's own namespace, where every record's writer and reader look a member's value up.

/// `failure::error_kind_name` of the kind.
inline void write_json_value(JsonWriter& out, ErrorKind kind) { out.value(failure::error_kind_name(kind)); }
/// Reads the wire names back; any other name is refused.
[[nodiscard]] Status read_json_value(JsonCursor& cursor, ErrorKind& kind);

}  // namespace base
