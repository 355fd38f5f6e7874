/*
 * Takes each download from its start to a saved file or a reported failure. A `DownloadJob`
 * attached to the WebKit download carries the state between signals: the save dialog is answered
 * on a worker, the answer returns to the main thread, and WebKit then writes to a reserved
 * temporary file. Only the `finished` handler completes or discards that file, since WebKit emits
 * `finished` after `failed` as well.
 */
#include "shell/download_handler.h"

#include <filesystem>
#include <optional>
#include <string>

#include "core/bridge/page_scripts.h"
#include "core/bridge/task_threads.h"
#include "core/desktop/app_identity.h"
#include "core/update/download_target.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

namespace pellum {
namespace {

namespace fs = std::filesystem;

constexpr const char* kJobKey = "pellum-download-job";

// One download from the dialog to its end, kept on the download object.
struct DownloadJob {
  HostServices* services = nullptr;
  fs::path target;
  fs::path temporary;  // empty until a destination was chosen
  // Set by `on_failed` and read by `on_finished`, where empty means that no error arrived.
  std::string failure;
  bool cancelled = false;  // by the dialog: nothing to report
};

fs::path folder_memory_file() {
  return fs::path(g_get_user_config_dir()) / std::string(kAppIdentifier) / "download-folder";
}

DownloadJob* job_of(WebKitDownload* download) {
  return static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), kJobKey));
}

// Sends a path or a failure; when `page_call` yields no script, the page hears nothing.
void tell_page(HostServices& services, const Result<fs::path>& outcome) {
  if (auto script = page_call(PageMethod::Download, download_outcome(outcome)))
    services.eval_in_page(std::move(*script));
}

void on_destination_chosen(WebKitDownload* download, const std::optional<std::string>& chosen) {
  DownloadJob* job = job_of(download);
  if (job == nullptr) return;
  if (!chosen) {
    // Set before the cancel, so the signals it raises find the flag and stay silent.
    job->cancelled = true;
    webkit_download_cancel(download);
    return;
  }
  job->target = *chosen;
  // For `/data/out/a.pdf` this remembers `/data/out`, even if reserving the file fails below.
  remember_download_folder(folder_memory_file(), job->target.parent_path());
  auto temporary = reserve_download_file(job->target);
  GCharPtr uri(temporary ? g_filename_to_uri(temporary->c_str(), nullptr, nullptr) : nullptr);
  if (!uri) {
    // The file was reserved but its path has no URI; the job does not know the file yet, so it is
    // removed here.
    if (temporary) discard_download(*temporary);
    job->cancelled = true;  // reported here, not again when the cancel arrives
    webkit_download_cancel(download);
    tell_page(*job->services,
              temporary ? fail(FailureKind::invalid, "无效的路径") : std::unexpected(temporary.error()));
    return;
  }
  job->temporary = *temporary;
  // The reserved file exists already; the download writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri.get());
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr) return FALSE;
  SaveDialogRequest request;
  request.title = "下载文件";
  request.default_name = suggested != nullptr ? suggested : "";
  if (auto folder = remembered_download_folder(folder_memory_file())) request.folder = folder->string();
  // The dialog may be answered from a worker; the download waits for
  // webkit_download_set_destination or a cancel.
  g_object_ref(download);
  // The extra reference keeps the download and its job alive until the answer is handled.
  // `services` is copied out here, so the worker never reads the job.
  task_thread_spawner()([download, services = job->services, request = std::move(request)] {
    // Blocks until the user answers, which is why it needs a worker: the main loop has to stay
    // free to run the chooser.
    std::optional<std::string> chosen = services->save_file(request);
    post_to_main([download, chosen = std::move(chosen)] {
      on_destination_chosen(download, chosen);
      g_object_unref(download);
    });
  });
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr || job->cancelled) return;
  // The fallback text keeps `failure` from being empty when WebKit gives no message.
  job->failure = error != nullptr && error->message != nullptr ? error->message : "下载中断";
}

void on_finished(WebKitDownload* download, gpointer) {
  DownloadJob* job = job_of(download);
  if (job == nullptr || job->cancelled) {
    if (job != nullptr) discard_download(job->temporary);
    return;
  }
  if (!job->failure.empty()) {
    discard_download(job->temporary);
    tell_page(*job->services, fail(job->failure));
    return;
  }
  // No destination was ever set, so there is nothing to complete or report.
  if (job->temporary.empty()) return;
  auto done = complete_download(job->temporary, job->target);
  tell_page(*job->services, done ? Result<fs::path>(job->target) : std::unexpected(done.error()));
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer services) {
  auto* job = new DownloadJob();
  job->services = static_cast<HostServices*>(services);
  // The download owns the job and frees it when it is destroyed. Attached before the signals are
  // connected, so the handlers can find it.
  g_object_set_data_full(G_OBJECT(download), kJobKey, job, [](gpointer p) { delete static_cast<DownloadJob*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// `services` is kept by address in the signal connection and in each job, so it must outlive the
// context and its downloads.
void install_download_handling(WebKitWebContext* context, HostServices& services) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &services);
}

}  // namespace pellum
