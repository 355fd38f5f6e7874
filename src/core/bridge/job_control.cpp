/*
 * Keeps one cancel flag for each running job id, shared between the registry and the job's handle,
 * and passes progress to the page. Cancelling only sets the flag; the work has to look at
 * cancelled() and stop itself. The mutex guards the map, so handles may be dropped on other
 * threads.
 */
#include "core/bridge/job_control.h"

#include "core/bridge/page_scripts.h"

namespace pellum {

std::unique_ptr<JobRegistry::Handle> JobRegistry::start(const std::string& id) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard lock(mutex_);
    running_[id] = flag;
  }
  return std::make_unique<Handle>(*this, id, std::move(flag));
}

bool JobRegistry::cancel(std::string_view id) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(id);
  if (it == running_.end()) return false;
  it->second->store(true);
  return true;
}

void JobRegistry::forget(const std::string& id, const std::shared_ptr<std::atomic<bool>>& flag) {
  std::lock_guard lock(mutex_);
  const auto it = running_.find(id);
  // If "a" is started twice, the older handle finds the newer flag under its id and leaves it, so
  // the newer job stays cancellable.
  if (it != running_.end() && it->second == flag) running_.erase(it);
}

void JobProgress::report(std::uint64_t done, std::uint64_t total, bool force) {
  constexpr auto kInterval = std::chrono::milliseconds(150);
  const auto now = std::chrono::steady_clock::now();
  // A dropped report leaves last_ alone, so calls every 100 ms send at 0, 200 and 400.
  if (sent_ && !force && now - last_ < kInterval) return;
  sent_ = true;
  last_ = now;
  Json event = {{"job", job_}, {"state", "progress"}, {"done", done}, {"total", total}};
  if (auto script = page_call(PageMethod::Job, event)) host_.eval_in_page(std::move(*script));
}

void register_job_commands(Dispatcher& dispatcher, JobRegistry& jobs) {
  dispatcher.add(
      {"cancel_job", {{"job"}}, RunsOn::MainThread, [&jobs](const Json& args, HostServices&) -> Result<Json> {
         return Json(jobs.cancel(args.at("job").get<std::string>()));
       }});
}

}  // namespace pellum
