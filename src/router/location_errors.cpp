#include "router/location_errors.h"

#include <optional>
#include <utility>

#include "location/location.h"
#include "router/resolve.h"
#include "router/router.h"

namespace router {

failure::Failure classify_location_error(const Router& router, std::string_view location,
                                         failure::Failure failure) {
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
  return failure::refine(std::move(failure), *service, open);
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
  failure::Failure failure = classify_location_error(router, location, failure::failure_from_error(std::move(error)));
  if (!failure.service) failure.service = service;
  return failure;
}

failure::Failure classify_location_error(const Router& router, std::string_view location,
                                         std::string message) {
  return classify_location_error(router, location, failure::failure_from_message(std::move(message)));
}

}  // namespace router
