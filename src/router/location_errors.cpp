#include "router/location_errors.h"

#include <optional>
#include <utility>

#include "location/location.h"
#include "router/resolve.h"
#include "router/router.h"

namespace router {

namespace {

/// How a record of kind other without a service is classified: by every rule of the service with its
/// fallback (a plain message), or by the rules that match its text only (an error whose kind left it open).
enum class Refinement { with_fallback, matched_rules };

failure::Failure refined_for_location(const Router& router, std::string_view location, failure::Failure failure,
                                      Refinement refinement) {
  if (failure.kind != failure::FailureKind::other || failure.service) return failure;
  auto parsed = location::parse_location(location);
  if (!parsed) return failure;
  std::optional<failure::FailureService> service;
  bool open = false;
  if (const auto* ssh = parsed->get<location::ParsedLocation::Ssh>()) {
    service = failure::FailureService::ssh;
    open = router::ssh_session(router, std::string(ssh->host)).has_value();
  } else if (const auto* drive = parsed->get<location::ParsedLocation::GoogleDrive>()) {
    service = failure::FailureService::drive;
    open = router::gdrive_session(router, std::string(drive->account)).has_value();
  } else if (const auto* remote = parsed->get<location::ParsedLocation::Remote>()) {
    const std::string id(remote->connection_id);
    switch (remote->kind) {
      case location::RemoteKind::S3:
        service = failure::FailureService::s3;
        open = router::s3_session(router.s3_sessions(), id).has_value();
        break;
      case location::RemoteKind::WebDav:
        service = failure::FailureService::webdav;
        open = router::webdav_session(router.webdav_sessions(), id).has_value();
        break;
      case location::RemoteKind::Ftp:
        service = failure::FailureService::ftp;
        open = router::ftp_session(router.ftp_sessions(), id).has_value();
        break;
    }
  }
  if (!service) return failure;
  if (refinement == Refinement::matched_rules) return failure::refine_by_rules(std::move(failure), *service, open);
  return failure::refine(std::move(failure), *service, open);
}

}  // namespace

failure::Failure classify_location_error(const Router& router, std::string_view location,
                                         failure::Failure failure) {
  return refined_for_location(router, location, std::move(failure), Refinement::with_fallback);
}

std::optional<failure::FailureService> location_service(std::string_view location) {
  auto parsed = location::parse_location(location);
  if (!parsed) return std::nullopt;
  if (parsed->get<location::ParsedLocation::Ssh>()) return failure::FailureService::ssh;
  if (parsed->get<location::ParsedLocation::GoogleDrive>()) return failure::FailureService::drive;
  if (const auto* remote = parsed->get<location::ParsedLocation::Remote>()) {
    switch (remote->kind) {
      case location::RemoteKind::S3: return failure::FailureService::s3;
      case location::RemoteKind::WebDav: return failure::FailureService::webdav;
      case location::RemoteKind::Ftp: return failure::FailureService::ftp;
    }
  }
  return std::nullopt;
}

failure::Failure location_error_failure(const Router& router, std::string_view location, base::Error error) {
  const std::optional<failure::FailureService> service = location_service(location);
  if (!service) return failure::failure_from_error(std::move(error));
  // The error's own kind decides; one it left open is named only by a rule that matches its text, so an
  // answer the program could not read is never taken for a wrong address.
  failure::Failure failure = refined_for_location(router, location, failure::failure_from_error(std::move(error)),
                                                  Refinement::matched_rules);
  if (!failure.service) failure.service = service;
  return failure;
}

failure::Failure classify_location_error(const Router& router, std::string_view location,
                                         std::string message) {
  return classify_location_error(router, location, failure::failure_from_message(std::move(message)));
}

}  // namespace router
