#pragma once
/// The managed state objects that commands take by type (each type's name is in `state_names.h`). Setup
/// registers each object once, in its fixed order, then freezes the registry; from then on lookups need no
/// lock, so the commands that run at once on the main thread read it freely.

#include <atomic>
#include <cassert>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace commands {

class StateRegistry {
 public:
  /// Registers `object` under its type. Registering a type that is already registered keeps the first
  /// object and drops the new one. Must not be called after `freeze`.
  template <class T>
  void manage(std::shared_ptr<T> object) {
    assert(!frozen_.load(std::memory_order_relaxed) && "state registered after the first call");
    if (frozen_.load(std::memory_order_relaxed) || !object) return;
    objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
  }

  /// Ends registration. Lookups answer nothing before this, so a call that arrives before setup has finished
  /// is refused instead of racing with it.
  void freeze() { frozen_.store(true, std::memory_order_release); }
  bool is_frozen() const { return frozen_.load(std::memory_order_acquire); }

  /// The object registered for `T`, or null when there is none or the registry is not frozen yet.
  template <class T>
  T* find() const {
    if (!is_frozen()) return nullptr;
    auto found = objects_.find(std::type_index(typeid(T)));
    return found == objects_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  /// Whether an object of `type` is registered, frozen or not.
  bool holds(std::type_index type) const { return objects_.contains(type); }

  /// A shared handle for work that outlives the call (tasks, threads).
  template <class T>
  std::shared_ptr<T> find_shared() const {
    if (!is_frozen()) return nullptr;
    auto found = objects_.find(std::type_index(typeid(T)));
    return found == objects_.end() ? nullptr : std::static_pointer_cast<T>(found->second);
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
  std::atomic<bool> frozen_{false};
};

}  // namespace commands
