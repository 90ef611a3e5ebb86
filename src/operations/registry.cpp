/*
 * Keeps two tables, each behind its own lock: the control blocks of active operations by id, and
 * the history of runs in the order they were added. Registering stores a new control block and
 * returns an owner whose destruction cancels the block, erases the id and wakes a waiting
 * shutdown. History lookups by id walk from the back, so a reused id means its latest run. A
 * poisoned lock becomes an error where the method can return one, and otherwise an empty answer or
 * no effect.
 */
#include "operations/registry.h"

#include <algorithm>
#include <utility>

namespace operations {

// The registry is kept as a plain pointer, so it must outlive the registration.
OperationRegistration::OperationRegistration(ActiveOperations& registry, std::string id,
                                             std::shared_ptr<OperationControl> control)
    : registry_(&registry), id_(std::move(id)), control_(std::move(control)) {}

OperationRegistration::OperationRegistration(std::shared_ptr<OperationControl> control)
    : registry_(nullptr), control_(std::move(control)) {}

// Nulling the source's pointer leaves one owner: the moved-from object's destructor returns at
// once instead of using its emptied control pointer or erasing the id.
OperationRegistration::OperationRegistration(OperationRegistration&& other) noexcept
    : registry_(std::exchange(other.registry_, nullptr)),
      id_(std::move(other.id_)),
      control_(std::move(other.control_)) {}

OperationRegistration::~OperationRegistration() {
  if (!registry_) return;
  // Cancelling comes before the id is released, so work still holding the block has been told to
  // stop by the time another operation can take the same id.
  control_->cancel();
  registry_->unregister(id_);
}

base::Result<OperationRegistration> ActiveOperations::register_operation(std::string_view id) {
  if (id.empty()) return base::fail("operation id cannot be empty");
  auto control = std::make_shared<OperationControl>();
  {
    auto guard = lock_.lock();
    if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
    if (active_.size() >= kMaxActiveOperations) {
      return base::fail("Too many active operations; wait for one to finish");
    }
    if (active_.contains(id)) return base::fail("operation " + std::string(id) + " is already running");
    active_.emplace(std::string(id), control);
  }
  // The registration is made after the lock is released, since its destructor takes that lock
  // again through `unregister`.
  return OperationRegistration(*this, std::string(id), std::move(control));
}

std::shared_ptr<OperationControl> ActiveOperations::find(std::string_view id) const {
  auto guard = lock_.lock();
  if (guard.poisoned()) return nullptr;
  auto found = active_.find(id);
  // The caller gets a share of the block, which stays valid even if the operation unregisters
  // right afterwards.
  return found == active_.end() ? nullptr : found->second;
}

void ActiveOperations::unregister(const std::string& id) {
  {
    // This lock is released before `ended_mutex_` is taken. `cancel_all_and_wait` takes the two in
    // the opposite order, so holding both here could deadlock.
    auto guard = lock_.lock();
    if (guard.poisoned()) return;
    active_.erase(id);
  }
  { std::lock_guard lock(ended_mutex_); }
  // The waiter holds `ended_mutex_` from its count until it sleeps. Passing through that mutex
  // after the erase means the count either sees the erase or the waiter is already asleep for this
  // notice, so no wake-up is lost.
  ended_.notify_all();
}

std::size_t ActiveOperations::cancel_active() {
  auto guard = lock_.lock();
  if (guard.poisoned()) return 0;
  for (auto& [id, control] : active_) control->cancel();
  // Operations cancelled by an earlier call still count until they unregister, which is what keeps
  // the waiting loop going.
  return active_.size();
}

bool ActiveOperations::cancel_all_and_wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock lock(ended_mutex_);
  // A wake-up at least every tick also cancels an operation that registered after the last look.
  constexpr std::chrono::milliseconds kTick{50};
  // Cancelling comes before the deadline test, so even a zero timeout cancels everything once.
  while (cancel_active() > 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // With a timeout of 120 ms and no notice, the looks fall at about 0, 50, 100 and 120 ms, and
    // the last one gives up.
    ended_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() + kTick));
  }
  return true;
}

namespace {
// The order must match the enumerators of `OperationStatus`, because writing and reading both
// convert by index: `failed` has the value 4 and finds "failed" at index 4.
constexpr std::string_view kStatusNames[] = {"queued", "running", "complete", "completed_with_warnings", "failed",
                                             "cancelled"};
}  // namespace

std::string_view status_name(OperationStatus status) { return kStatusNames[static_cast<std::size_t>(status)]; }

void write_json_value(base::JsonWriter& out, OperationStatus status) { out.value(status_name(status)); }

base::Status read_json_value(base::JsonCursor& cursor, OperationStatus& status) {
  auto index = base::read_json_named_value(cursor, "OperationStatus", kStatusNames);
  if (!index) return base::fail(std::move(index.error()));
  status = static_cast<OperationStatus>(*index);
  return {};
}

base::Status OperationHistory::append(OperationRecord record) {
  auto guard = lock_.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  // At most one record goes for each one added, so a history that grew to 103 during unfinished
  // runs stays at 103 and does not shrink back to 100.
  if (records_.size() >= kMaxRecords) {
    // A record that can still be retried outlives the others: its Retry is the way back to what failed.
    auto oldest = std::find_if(records_.begin(), records_.end(), [](const OperationRecord& kept) {
      return kept.finished.has_value() && kept.failed.empty();
    });
    if (oldest == records_.end()) {
      oldest = std::find_if(records_.begin(), records_.end(),
                            [](const OperationRecord& kept) { return kept.finished.has_value(); });
    }
    if (oldest != records_.end()) records_.erase(oldest);
  }
  records_.push_back(std::move(record));
  return {};
}

// `change` runs with the lock held, so it must be short and must not call back into this history.
void OperationHistory::update(std::string_view id, const std::function<void(OperationRecord&)>& change) {
  auto guard = lock_.lock();
  if (guard.poisoned()) return;
  // The newest record of an id is the run that holds it now; an older one of the same id is finished.
  auto found = std::find_if(records_.rbegin(), records_.rend(), [id](const OperationRecord& kept) { return kept.id == id; });
  if (found != records_.rend()) change(*found);
}

void OperationHistory::remove(std::string_view id) {
  auto guard = lock_.lock();
  if (guard.poisoned()) return;
  auto found = std::find_if(records_.rbegin(), records_.rend(), [id](const OperationRecord& kept) { return kept.id == id; });
  // The base of a reverse iterator lies one past its element. With records A, B, C and B found,
  // `found.base()` is C, while stepping on first gives B, the one to erase.
  if (found != records_.rend()) records_.erase(std::next(found).base());
}

base::Result<std::optional<OperationRecord>> OperationHistory::find(std::string_view id) const {
  auto guard = lock_.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto found = std::find_if(records_.rbegin(), records_.rend(), [id](const OperationRecord& kept) { return kept.id == id; });
  // Finding no record is a success with an empty value, which callers can tell apart from the
  // poisoned lock's error.
  if (found == records_.rend()) return std::optional<OperationRecord>();
  return std::optional<OperationRecord>(*found);
}

// `fetch_add` returns the value before the addition, hence the + 1: the first id is "change-1".
// Being atomic, it gives concurrent callers different numbers without the lock.
std::string OperationHistory::next_change_id() { return "change-" + std::to_string(changes_.fetch_add(1) + 1); }

base::Result<std::vector<OperationRecord>> OperationHistory::newest_first() const {
  auto guard = lock_.lock();
  if (guard.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  return std::vector<OperationRecord>(records_.rbegin(), records_.rend());
}

}  // namespace operations
