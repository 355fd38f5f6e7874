// A page message as the bridge reads it, then the argument conversion of the
// program's own command table.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/bridge/bridge_message.h"
#include "core/bridge/dispatcher.h"
#include "core/program_state.h"
#include "fuzz_host.h"

namespace {

pellum::Dispatcher& command_table() {
  static pellum::fuzzing::NoHost host;
  static pellum::ProgramState state;
  static pellum::Dispatcher dispatcher = [] {
    pellum::Dispatcher d(host, [](std::function<void()>) {});
    pellum::register_all_commands(d, state);
    return d;
  }();
  return dispatcher;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = pellum::read_bridge_message(text);
  if (!message) return 0;
  auto converted = command_table().convert(message->command, std::move(message->args));
  // The reply path writes every value back as JSON text.
  if (converted) (void)converted->dump(-1, ' ', false, pellum::Json::error_handler_t::replace);
  else (void)pellum::Json(converted.error().text).dump(-1, ' ', false, pellum::Json::error_handler_t::replace);
  return 0;
}
