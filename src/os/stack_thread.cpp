/*
 * Hands the body to a POSIX thread through a Job on the caller's stack, which stays valid because
 * the caller joins before returning.
 */
#include "os/stack_thread.h"

#include <pthread.h>

#include <cstring>
#include <exception>

namespace os {
namespace {

struct Job {
  const std::function<void()>* body;
  std::exception_ptr error;
};

void* run_job(void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    (*job->body)();
  } catch (...) {
    // An exception leaving a thread's start function would end the program, so it is carried back
    // in the Job.
    job->error = std::current_exception();
  }
  return nullptr;
}

}  // namespace

base::Status run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return base::fail(std::strerror(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  Job job{&body, nullptr};
  pthread_t thread{};
  // A stack size refused above, for instance one below the system's minimum, skips creation.
  if (error == 0) error = pthread_create(&thread, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return base::fail(std::strerror(error));
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
  return {};
}

}  // namespace os
