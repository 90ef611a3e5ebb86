#include "os/smb_shares.h"

#include <fcntl.h>
#include <libsmbclient.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/retry.h"
#include "os/file_errors.h"

namespace os {

namespace {

/// A share listing keeps the system's word on access and absence; any other failure means the server could
/// not be reached.
base::ErrorKind kind_of(int error) {
  const base::ErrorKind kind = error_kind(error);
  return kind == base::ErrorKind::permission || kind == base::ErrorKind::not_found ? kind
                                                                                   : base::ErrorKind::unreachable;
}

bool is_host_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

/// The name for the resolver, or none when `server` is not a plain host: anything else (a user part, a port,
/// a path, a percent sign) would change which server or share the SMB address reaches.
std::optional<std::string> host_of(std::string_view server) {
  if (server.size() > 2 && server.front() == '[' && server.back() == ']') {
    std::string_view inside = server.substr(1, server.size() - 2);
    for (char c : inside) {
      bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!hex && c != ':' && c != '.') return std::nullopt;
    }
    return std::string(inside);
  }
  if (server.empty() || server.size() > 253 || server.front() == '-' || server.front() == '.') return std::nullopt;
  for (char c : server) {
    if (!is_host_character(c)) return std::nullopt;
  }
  return std::string(server);
}

/// Connects to the SMB port of one of the host's addresses within `timeout`; nothing on success.
base::Status probe_connection(const std::string& host, std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  int resolved = ::getaddrinfo(host.c_str(), std::to_string(kSmbPort).c_str(), &hints, &found);
  if (resolved != 0) {
    if (resolved == EAI_SYSTEM) return base::fail(kind_of(errno), file_error_text(errno));
    return base::fail(base::ErrorKind::unreachable, ::gai_strerror(resolved));
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
  int last_error = EHOSTUNREACH;
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol);
    if (fd < 0) {
      last_error = errno;
      continue;
    }
    int status = ::connect(fd, address->ai_addr, address->ai_addrlen);
    if (status != 0 && errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      const int ready = base::retry_interrupted([&] { return ::poll(&wait, 1, static_cast<int>(timeout.count())); });
      if (ready == 0) {
        errno = ETIMEDOUT;
      } else if (ready > 0) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        status = error == 0 ? 0 : -1;
        errno = error;
      }
    }
    last_error = errno;
    ::close(fd);
    if (status == 0) return {};
  }
  return base::fail(kind_of(last_error), file_error_text(last_error));
}

void wipe(std::string& text) {
  if (text.capacity() > 0) ::explicit_bzero(text.data(), text.capacity());
  text.clear();
}

void copy_into(char* buffer, int size, std::string_view text) {
  if (size > 0) std::snprintf(buffer, static_cast<std::size_t>(size), "%.*s", static_cast<int>(text.size()), text.data());
}

/// The library asks for a user for every connection it makes (the server, its IPC share): with the
/// context's credentials, those; without, a guest with an empty password. An empty domain keeps the
/// library's default workgroup.
void log_in(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_size, char* user, int user_size,
            char* password, int password_size) {
  const auto* credentials = static_cast<const SmbCredentials*>(::smbc_getOptionUserData(context));
  if (credentials == nullptr) {
    copy_into(user, user_size, "guest");
    copy_into(password, password_size, "");
    return;
  }
  if (!credentials->domain.empty()) copy_into(workgroup, workgroup_size, credentials->domain);
  copy_into(user, user_size, credentials->user);
  copy_into(password, password_size, credentials->password);
}

SmbShareKind kind_of_entry(unsigned type) {
  switch (type) {
    case SMBC_FILE_SHARE:
      return SmbShareKind::disk;
    case SMBC_PRINTER_SHARE:
      return SmbShareKind::printer;
    case SMBC_IPC_SHARE:
      return SmbShareKind::ipc;
    default:
      return SmbShareKind::other;
  }
}

struct ContextDeleter {
  void operator()(SMBCCTX* context) const { ::smbc_free_context(context, 1); }
};

}  // namespace

SmbCredentials::SmbCredentials(std::string user, std::string domain, std::string password)
    : user(std::move(user)), domain(std::move(domain)), password(std::move(password)) {}

SmbCredentials::SmbCredentials(SmbCredentials&& other) noexcept
    : user(std::move(other.user)), domain(std::move(other.domain)), password(std::move(other.password)) {
  wipe(other.password);
}

SmbCredentials& SmbCredentials::operator=(SmbCredentials&& other) noexcept {
  if (this != &other) {
    wipe(password);
    user = std::move(other.user);
    domain = std::move(other.domain);
    password = std::move(other.password);
    wipe(other.password);
  }
  return *this;
}

SmbCredentials::~SmbCredentials() { wipe(password); }

base::Result<std::vector<SmbShare>> enumerate_smb_shares(const std::string& server,
                                                        std::chrono::milliseconds timeout,
                                                        const SmbCredentials* credentials) {
  std::optional<std::string> host = host_of(server);
  if (!host) return base::fail(base::ErrorKind::invalid_input, "invalid server name: " + server);
  if (base::Status reached = probe_connection(*host, timeout); !reached) return base::fail(reached.error());

  // The library keeps the state of a call in process globals (this build offers no per-thread set-up): two
  // listings on two threads at once (both panes opening a server, a listing beside the location field's
  // suggestions) corrupt each other's and end the program. One uses it at a time, from its first call to
  // the context's release; each step's own time limit bounds the wait of the next.
  static std::mutex library;
  std::lock_guard one_at_a_time(library);
  std::unique_ptr<SMBCCTX, ContextDeleter> context(::smbc_new_context());
  if (!context) return base::fail(kind_of(errno), file_error_text(errno));
  ::smbc_setDebug(context.get(), 0);
  ::smbc_setTimeout(context.get(), static_cast<int>(timeout.count()));
  ::smbc_setOptionUserData(context.get(), const_cast<SmbCredentials*>(credentials));
  ::smbc_setFunctionAuthDataWithContext(context.get(), log_in);
  ::smbc_setOptionUseKerberos(context.get(), 0);
  if (::smbc_init_context(context.get()) == nullptr) return base::fail(kind_of(errno), file_error_text(errno));

  std::string address = "smb://" + server + "/";
  SMBCFILE* folder = ::smbc_getFunctionOpendir(context.get())(context.get(), address.c_str());
  if (folder == nullptr) return base::fail(kind_of(errno), file_error_text(errno));
  std::vector<SmbShare> shares;
  auto read_entry = ::smbc_getFunctionReaddir(context.get());
  while (const smbc_dirent* entry = read_entry(context.get(), folder)) {
    shares.push_back(SmbShare{std::string(entry->name, ::strnlen(entry->name, entry->namelen + 1)),
                              kind_of_entry(entry->smbc_type)});
  }
  ::smbc_getFunctionClosedir(context.get())(context.get(), folder);
  return shares;
}

}  // namespace os
