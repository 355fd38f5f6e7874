#include "core/page_scripts.h"

namespace pellum {

std::string menu_script(std::string_view menu_id) {
  std::string script = "window.labMenu && window.labMenu(\"";
  script += menu_id;
  script += "\");";
  return script;
}

std::optional<std::string> update_script(const Json& event) {
  if (!event.is_object()) return std::nullopt;
  std::string text;
  try {
    // Invalid UTF-8 inside a string fails here instead of reaching the page.
    text = event.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  return "window.labUpdate && window.labUpdate(" + text + ");";
}

}  // namespace pellum
