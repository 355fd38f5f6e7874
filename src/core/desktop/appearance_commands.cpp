/*
 * Registers one command that turns two strings from the page into an appearance and has the host
 * apply it.
 */
#include "core/desktop/appearance_commands.h"

#include "core/desktop/native_texts.h"

namespace pellum {

void register_appearance_commands(Dispatcher& dispatcher) {
  dispatcher.add(Command{
      .name = "set_appearance",
      .args = {{"lang", ArgType::Text}, {"theme", ArgType::Text}},
      .runs_on = RunsOn::MainThread,
      .run = [](const Json& args, HostServices& host) -> Result<Json> {
        // get_ref borrows the strings held in args and throws if a value is not a string.
        auto appearance = appearance_from_page(args.at("lang").get_ref<const std::string&>(),
                                               args.at("theme").get_ref<const std::string&>());
        // Returning here leaves the host's current appearance untouched.
        if (!appearance) return std::unexpected(appearance.error());
        host.apply_appearance(*appearance);
        return Json(nullptr);
      },
  });
}

}  // namespace pellum
