/*
 * Runs commands in a test as if they were synchronous: a call is dispatched, its answer awaited
 * and the harness's own task threads joined before the outcome is returned. States are registered
 * through the setup callback and frozen before a call can be made. The free functions prepare a
 * local backend with a chosen trash folder and fill its left pane.
 */
#include "harness.h"

#include <unistd.h>

#include <condition_variable>
#include <memory>

#include "base/json_write.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "router/router.h"

namespace commands_testing {

ThreadTasks::~ThreadTasks() { join_all(); }

void ThreadTasks::join_all() {
  // Tasks may start further tasks, so join until no thread is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      // Swapped out under the lock but joined without it, because a task that starts another needs
      // this mutex. If A starts B, one round joins A, a later one B, and an empty round ends the
      // loop.
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& thread : threads) thread.join();
  }
}

// The returned runner holds a bare pointer, so this object must outlive every copy of it.
commands::TaskRunner ThreadTasks::runner() {
  return [this](std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
    ++started_;
  };
}

int ThreadTasks::started() const {
  std::lock_guard lock(mutex_);
  return started_;
}

// The dispatcher takes its runner from tasks_, so tasks_ must be declared before dispatcher_ in
// the class.
Harness::Harness(commands::CommandTable table, const std::function<void(commands::StateRegistry&)>& setup)
    : tasks_(std::make_unique<ThreadTasks>()),
      dispatcher_(std::move(table), std::make_shared<commands::StateRegistry>(), tasks_->runner()) {
  if (setup) setup(dispatcher_.states());
  dispatcher_.states().freeze();
}

Outcome Harness::invoke(std::string_view name, std::string arguments, std::shared_ptr<ipc::MessageSink> page) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable answered;
    Outcome outcome;
  };
  // The sink shares ownership, so an answer arriving after invoke has returned still writes to
  // live memory.
  auto shared = std::make_shared<Shared>();
  ipc::AnswerSink sink = [shared](commands::Answer answer) {
    std::lock_guard lock(shared->mutex);
    // The first answer is kept; later ones only raise the count.
    if (shared->outcome.answers++ == 0) shared->outcome.answer = std::move(answer);
    shared->answered.notify_all();
  };
  bool found = dispatcher_.dispatch(
      ipc::Call(std::string(name), std::move(arguments), "test", std::move(sink), std::move(page)));
  std::unique_lock lock(shared->mutex);
  // There is no time limit, so a call that never answers blocks here.
  shared->answered.wait(lock, [&] { return shared->outcome.answers > 0; });
  lock.unlock();
  // Let every task end, so a second answer would be counted.
  tasks_->join_all();
  Outcome outcome;
  {
    std::lock_guard relock(shared->mutex);
    outcome = shared->outcome;
  }
  outcome.found = found;
  return outcome;
}

std::shared_ptr<state::Backend> local_backend(runtime::ElasticPool& pool, const std::string& trash_folder) {
  localfs::TrashPlaces places;
  places.config.home_trash = trash_folder;
  places.config.uid = ::getuid();
  places.topdirs = [] { return std::vector<std::string>{}; };
  localfs::LocalServices services;
  services.trash = places;
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(pool, services);
  parts.recycle_bin = std::make_shared<localfs::LocalRecycleBinFs>(places);
  return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
}

std::string json_string(std::string_view message) {
  std::string out;
  base::append_json_string(out, message);
  return out;
}

void show_in_left_tab(state::Backend& backend, const std::string& location,
                      std::optional<std::vector<vfs::FileMeta>> files) {
  // Listed before the lock is taken; a failed listing gives an empty tab.
  if (!files) files = backend.router->list_dir(location).value_or(std::vector<vfs::FileMeta>{});
  std::lock_guard lock(backend.navigation_mutex);
  if (!backend.ui) backend.ui.emplace();
  state::TabState tab;
  tab.id = "tab-1";
  tab.current_path = location;
  tab.files = std::move(*files);
  backend.ui->left_pane.tabs = {std::move(tab)};
  backend.ui->left_pane.active_tab_id = "tab-1";
}

}  // namespace commands_testing
