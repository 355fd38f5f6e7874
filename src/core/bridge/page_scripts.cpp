#include "core/bridge/page_scripts.h"

namespace pellum {

std::string menu_script(std::string_view menu_id) {
  std::string script = "window.labMenu && window.labMenu(\"";
  script += menu_id;
  script += "\");";
  return script;
}

std::optional<std::string> guarded_call_script(std::string_view guard, std::string_view function, const Json& object) {
  if (!object.is_object()) return std::nullopt;
  std::string text;
  try {
    // Invalid UTF-8 inside a string fails here instead of reaching the page.
    text = object.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return std::string(guard) + " && " + std::string(function) + "(" + text + ");";
}

std::optional<std::string> update_script(const Json& event) { return guarded_call_script("window.labUpdate", "window.labUpdate", event); }

}  // namespace pellum
