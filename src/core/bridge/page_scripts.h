// The only scripts the host evaluates in the page. The guard at the start makes
// a call into a page that has not defined the function yet a no-op.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

// window.labMenu && window.labMenu("new-project");
// Menu ids are lower-case letters and hyphens; the id is not escaped.
std::string menu_script(std::string_view menu_id);

// window.labUpdate && window.labUpdate({...});  Empty when the event cannot be serialised.
std::optional<std::string> update_script(const Json& event);

// "<guard> && <function>({...});" with the object as JSON; empty when the
// value is not an object or cannot be serialised.
std::optional<std::string> guarded_call_script(std::string_view guard, std::string_view function, const Json& object);

inline constexpr std::string_view kReloadScript = "location.reload();";

}  // namespace pellum
