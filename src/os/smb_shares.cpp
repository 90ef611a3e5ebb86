#include "os/smb_shares.h"

#include <dlfcn.h>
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
#include <string>
#include <string_view>
#include <type_traits>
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

/// The functions of libsmbclient the listing calls, looked up once when the first listing needs them (the
/// library is loaded then, not at the program's start). The library stays loaded for the process's life.
struct SmbLibrary {
  decltype(&::smbc_new_context) new_context = nullptr;
  decltype(&::smbc_init_context) init_context = nullptr;
  decltype(&::smbc_free_context) free_context = nullptr;
  decltype(&::smbc_setDebug) set_debug = nullptr;
  decltype(&::smbc_setTimeout) set_timeout = nullptr;
  decltype(&::smbc_setOptionUserData) set_user_data = nullptr;
  decltype(&::smbc_getOptionUserData) get_user_data = nullptr;
  decltype(&::smbc_setFunctionAuthDataWithContext) set_auth_function = nullptr;
  decltype(&::smbc_setOptionUseKerberos) set_use_kerberos = nullptr;
  decltype(&::smbc_getFunctionOpendir) get_opendir = nullptr;
  decltype(&::smbc_getFunctionReaddir) get_readdir = nullptr;
  decltype(&::smbc_getFunctionClosedir) get_closedir = nullptr;
};

constexpr const char* kSmbLibraryName = "libsmbclient.so.0";

base::Result<SmbLibrary> load_smb_library() {
  void* handle = ::dlopen(kSmbLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return base::fail(base::ErrorKind::unsupported,
                      std::string("cannot list the shares: ") + (why != nullptr ? why : kSmbLibraryName));
  }
  SmbLibrary library;
  std::string missing;
  auto find = [handle, &missing](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
    if (function == nullptr && missing.empty()) missing = name;
  };
  find(library.new_context, "smbc_new_context");
  find(library.init_context, "smbc_init_context");
  find(library.free_context, "smbc_free_context");
  find(library.set_debug, "smbc_setDebug");
  find(library.set_timeout, "smbc_setTimeout");
  find(library.set_user_data, "smbc_setOptionUserData");
  find(library.get_user_data, "smbc_getOptionUserData");
  find(library.set_auth_function, "smbc_setFunctionAuthDataWithContext");
  find(library.set_use_kerberos, "smbc_setOptionUseKerberos");
  find(library.get_opendir, "smbc_getFunctionOpendir");
  find(library.get_readdir, "smbc_getFunctionReaddir");
  find(library.get_closedir, "smbc_getFunctionClosedir");
  if (!missing.empty()) {
    ::dlclose(handle);
    return base::fail(base::ErrorKind::unsupported,
                      std::string("cannot list the shares: ") + kSmbLibraryName + " has no " + missing);
  }
  return library;
}

/// The loaded library, or why it cannot be loaded; the attempt is made once.
const base::Result<SmbLibrary>& smb_library() {
  static const base::Result<SmbLibrary> library = load_smb_library();
  return library;
}

/// The library asks for a user for every connection it makes (the server, its IPC share): with the
/// context's credentials, those; without, a guest with an empty password. An empty domain keeps the
/// library's default workgroup.
void log_in(SMBCCTX* context, const char*, const char*, char* workgroup, int workgroup_size, char* user, int user_size,
            char* password, int password_size) {
  const auto* credentials = static_cast<const SmbCredentials*>(smb_library()->get_user_data(context));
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
  void operator()(SMBCCTX* context) const { smb_library()->free_context(context, 1); }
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
  static std::mutex library_in_use;
  std::lock_guard one_at_a_time(library_in_use);
  const base::Result<SmbLibrary>& loaded = smb_library();
  if (!loaded) return base::fail(loaded.error());
  const SmbLibrary& smb = *loaded;
  std::unique_ptr<SMBCCTX, ContextDeleter> context(smb.new_context());
  if (!context) return base::fail(kind_of(errno), file_error_text(errno));
  smb.set_debug(context.get(), 0);
  smb.set_timeout(context.get(), static_cast<int>(timeout.count()));
  smb.set_user_data(context.get(), const_cast<SmbCredentials*>(credentials));
  smb.set_auth_function(context.get(), log_in);
  smb.set_use_kerberos(context.get(), 0);
  if (smb.init_context(context.get()) == nullptr) return base::fail(kind_of(errno), file_error_text(errno));

  std::string address = "smb://" + server + "/";
  SMBCFILE* folder = smb.get_opendir(context.get())(context.get(), address.c_str());
  if (folder == nullptr) return base::fail(kind_of(errno), file_error_text(errno));
  std::vector<SmbShare> shares;
  auto read_entry = smb.get_readdir(context.get());
  while (const smbc_dirent* entry = read_entry(context.get(), folder)) {
    shares.push_back(SmbShare{std::string(entry->name, ::strnlen(entry->name, entry->namelen + 1)),
                              kind_of_entry(entry->smbc_type)});
  }
  smb.get_closedir(context.get())(context.get(), folder);
  return shares;
}

}  // namespace os
