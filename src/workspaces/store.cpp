#include "workspaces/store.h"

#include <utility>

namespace workspaces {
namespace {

// Loads the state under the held lock when it is not there yet.
base::Status ensure_loaded(Store& store) {
  if (store.state) return {};
  auto loaded = load_store(store);
  if (!loaded) return base::fail(std::move(loaded.error()));
  store.state = std::move(*loaded);
  return {};
}

}  // namespace

Live window_session(const Store& store) {
  Live fallback;
  if (!store.restore()) return fallback;
  return read_session_file(no_workspace_session_path(store.data_folder()), fallback);
}

base::Result<StoreState> load_store(const Store& store) { return StoreState{std::nullopt, window_session(store)}; }

void load_at_setup(Store& store) {
  auto guard = store.lock.lock();
  if (guard.poisoned()) return;
  (void)ensure_loaded(store);
}

base::Result<std::optional<Workspace>> load_start_view(Store& store) {
  auto guard = store.lock.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  if (auto loaded = ensure_loaded(store); !loaded) return base::fail(std::move(loaded.error()));
  return store.state->session.workspace;
}

base::Status write_session(Store& store, Workspace captured) {
  auto guard = store.lock.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  if (auto loaded = ensure_loaded(store); !loaded) return loaded;
  store.state->session.workspace = std::move(captured);
  return save_no_workspace_session(store.data_folder(), store.restore(), store.state->session);
}

}  // namespace workspaces
