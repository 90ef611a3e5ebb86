// The local-file scheme: files the interface shows in previews, read with byte ranges on a GLib worker
// thread, for the main web view only.

#include <optional>

#include <libsoup/soup.h>

#include "webview/application_internal.h"
#include "webview/local_file.h"

namespace webview {

namespace {

// A local-file request is read on a GLib worker thread and finished back on the main thread.
struct LocalFileJob {
  // The path and range are the job's own copies, so the worker needs nothing from the request.
  std::string path;
  std::optional<std::string> range;
  bool head_only = false;
  // Written by the worker and read only in finish_local_file, which runs after the task has
  // returned; that order takes the place of a lock.
  LocalFileAnswer answer;
};

// Runs on the worker thread and touches only the job, leaving the WebKit request to
// finish_local_file.
void read_local_file(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<LocalFileJob*>(data);
  guarded("reading a local file", [&] { job->answer = answer_local_file(job->path, job->range, job->head_only); });
  // The boolean carries no outcome, as refusals are in the job's answer too. Returning it
  // schedules finish_local_file, so the answer must be complete by now.
  g_task_return_boolean(task, TRUE);
}

void finish_local_file(GObject*, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<WebKitURISchemeRequest*>(data);
  // The task owns the job and is still alive during this callback, so the answer can be used by
  // reference.
  auto* job = static_cast<LocalFileJob*>(g_task_get_task_data(G_TASK(result)));
  guarded("answering a local file", [&] {
    const LocalFileAnswer& answer = job->answer;
    // Without the expose list, a page script could not read the range headers of a cross-origin
    // answer.
    std::vector<Header> headers = {{"Access-Control-Allow-Origin", kPageOrigin},
                                   {"Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range"}};
    for (const auto& [name, value] : answer.headers) headers.push_back({name.c_str(), value});
    finish(request, answer.status, answer.content_type.c_str(), answer.body, headers);
  });
  // Gives back the reference taken when the task was created, and stands outside the guarded block
  // so that it follows every answer.
  g_object_unref(request);
}

}  // namespace

// Refusals are answered at once; only a request from a known view, with an accepted method and a
// decodable URL, reaches the worker.
void serve_local_file(WebKitURISchemeRequest* request, gpointer data) {
  auto* state = static_cast<State*>(data);
  guarded("serving a local file", [&] {
    std::string_view method = webkit_uri_scheme_request_get_http_method(request);
    if (state->id_of(webkit_uri_scheme_request_get_web_view(request)) == 0) {
      finish(request, 403, "text/plain; charset=utf-8", "Forbidden", {});
      return;
    }
    if (method != "GET" && method != "HEAD") {
      finish(request, 405, "text/plain; charset=utf-8", "Method not allowed", {});
      return;
    }
    std::optional<std::string> path = path_from_local_file_url(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
      finish(request, 404, "text/plain; charset=utf-8", "Not found", {});
      return;
    }
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* range = headers ? soup_message_headers_get_one(headers, "Range") : nullptr;
    auto* job = new LocalFileJob{std::move(*path), range ? std::optional<std::string>(range) : std::nullopt,
                                 method == "HEAD", {}};
    // The extra reference keeps the request alive until finish_local_file, which receives it as
    // its user data.
    GTask* task = g_task_new(nullptr, nullptr, finish_local_file, g_object_ref(request));
    g_task_set_task_data(task, job, [](gpointer job) { delete static_cast<LocalFileJob*>(job); });
    g_task_run_in_thread(task, read_local_file);
    // Drops only this function's hold; the running task keeps its own until the callback is done,
    // and the job is deleted with it.
    g_object_unref(task);
  });
}

}  // namespace webview
