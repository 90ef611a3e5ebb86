#pragma once
/// The managed state objects commands take, by type, each with the one name it is registered and refused
/// under ("backend", "config", "store" ...). A command that takes a type with no name here does not compile,
/// and the table records what each command takes, so a registration that is missing is found when the
/// program starts (`missing_states`), not when the command first runs.

#include <string_view>
#include <type_traits>
#include <typeindex>

namespace config {
class Config;
}
namespace desktop {
class Clipboard;
}
namespace handoff {
class Inbox;
}
namespace jumps {
class Jumps;
}
namespace library {
class LibraryStore;
}
namespace os {
class Applications;
class CloudProvider;
class FileIcons;
class ShellDesktop;
}  // namespace os
namespace operations {
class ActiveOperations;
class OperationHistory;
struct EventSink;
}  // namespace operations
namespace router {
class Router;
}
namespace search {
class Searches;
}
namespace search_index {
class Indexes;
}
namespace secrets {
class SecretStore;
}
namespace session {
class LaunchArguments;
class Sessions;
}  // namespace session
namespace state {
class Backend;
}
namespace tags {
class Tags;
}
namespace terminal {
class Terminals;
}
namespace workspaces {
class Store;
}

namespace commands {

struct NativeDrag;

/// Specialised once for every type a command takes: `static constexpr std::string_view value`.
template <class T>
struct StateName;

#define PLOVIK_STATE_NAME(Type, text)                  \
  template <>                                          \
  struct StateName<Type> {                             \
    static constexpr std::string_view value = text;    \
  }

PLOVIK_STATE_NAME(state::Backend, "backend");
PLOVIK_STATE_NAME(router::Router, "router");
PLOVIK_STATE_NAME(operations::ActiveOperations, "operations");
PLOVIK_STATE_NAME(operations::OperationHistory, "history");
PLOVIK_STATE_NAME(operations::EventSink, "events");
PLOVIK_STATE_NAME(search::Searches, "searches");
PLOVIK_STATE_NAME(search_index::Indexes, "indexes");
PLOVIK_STATE_NAME(config::Config, "config");
PLOVIK_STATE_NAME(workspaces::Store, "store");
PLOVIK_STATE_NAME(session::Sessions, "sessions");
PLOVIK_STATE_NAME(session::LaunchArguments, "arguments");
PLOVIK_STATE_NAME(desktop::Clipboard, "clipboard");
PLOVIK_STATE_NAME(handoff::Inbox, "inbox");
PLOVIK_STATE_NAME(secrets::SecretStore, "secrets");
PLOVIK_STATE_NAME(jumps::Jumps, "jumps");
PLOVIK_STATE_NAME(library::LibraryStore, "store");
PLOVIK_STATE_NAME(tags::Tags, "tags");
PLOVIK_STATE_NAME(os::Applications, "applications");
PLOVIK_STATE_NAME(os::FileIcons, "file_icons");
PLOVIK_STATE_NAME(os::ShellDesktop, "shell_desktop");
PLOVIK_STATE_NAME(os::CloudProvider, "cloud_provider");
PLOVIK_STATE_NAME(terminal::Terminals, "terminals");
PLOVIK_STATE_NAME(NativeDrag, "native_drag");

#undef PLOVIK_STATE_NAME

template <class T>
inline constexpr std::string_view state_name = StateName<std::remove_const_t<T>>::value;

/// One managed state object a command takes: its type and its name.
struct StateNeed {
  std::type_index type;
  std::string_view name;
};

}  // namespace commands
