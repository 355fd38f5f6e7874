/*
 * Binds the page's two updater commands to the download and install steps. Both handlers keep a
 * reference to the state, which must therefore outlive the dispatcher's commands, and build a
 * fresh configuration on each run.
 */
#include "core/update/update_commands.h"

#include "core/update/update_config.h"
#include "core/update/update_download.h"
#include "core/update/update_install.h"

namespace pellum {

void register_update_commands(Dispatcher& dispatcher, UpdateState& state) {
  dispatcher.add(Command{
      .name = "update_download",
      .args = {},
      .runs_on = RunsOn::Task,
      .run = [&state](const Json&, HostServices& host) -> Result<Json> {
        if (auto ok = run_update_download(state, host, default_update_config()); !ok)
          return std::unexpected(ok.error());
        return Json(nullptr);
      },
  });
  dispatcher.add(Command{
      .name = "update_install",
      .args = {},
      .runs_on = RunsOn::Task,
      .run = [&state, spawn = dispatcher.spawn()](const Json&, HostServices& host) -> Result<Json> {
        if (auto ok = run_update_install(state, host, default_update_config(), spawn); !ok)
          return std::unexpected(ok.error());
        return Json(nullptr);
      },
  });
}

}  // namespace pellum
