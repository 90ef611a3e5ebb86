#pragma once
/// The failure of an operation on a location as the window sees it: a failure without a kind of its own
/// on a server location gets that server's service and the kind its rules give for the message.

#include <optional>
#include <string>
#include <string_view>

#include "failure/failure.h"

namespace router {

class Router;

/// The service of an SSH, Google Drive, S3, WebDAV or FTP location; none for every other location and for
/// a text that does not parse.
std::optional<failure::FailureService> location_service(std::string_view location);

/// `failure` unchanged unless it has kind "other" and no service and `location` is an SSH, Google Drive,
/// S3, WebDAV or FTP location; then `failure::refine` with that service, passing whether the location's
/// connection is open. A local location, or one that does not parse, keeps the failure as it is.
failure::Failure classify_location_error(const Router& router, std::string_view location,
                                         failure::Failure failure);

/// The failure of a location's error as a listing shows it: on a server location the error's kind is kept
/// (`failure::failure_from_error`), classified when it has none by the service's rules that match its text
/// (`failure::refine_by_rules`: kind other when none does), and the service is always named; on any
/// other location the error's kind (`failure::failure_from_error`) and no service.
failure::Failure location_error_failure(const Router& router, std::string_view location, base::Error error);

/// The same for a plain message (`failure::failure_from_message`).
failure::Failure classify_location_error(const Router& router, std::string_view location,
                                         std::string message);

}  // namespace router
