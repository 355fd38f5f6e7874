// The only scripts the host evaluates in the page. The host reaches the page
// through the methods of one object the page publishes, window.pellumPage
// (web/app/src/page_entry.js documents what each method receives), and builds
// every such call with page_call: the argument goes in as JSON text, so no text
// from outside can change what the script does, and a guard makes a call into
// a page that has not published the method (still loading, or another
// document) a no-op: the call is lost, not queued.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace pellum {

enum class PageMethod {
  Menu,      // a menu item id (a string): a native menu item the host does not handle itself
  Update,    // an update event (an object naming its "state"; send_update_event)
  Flush,     // no argument: write the save still pending before the program quits
  Job,       // a job's progress event (an object, job_control.h)
  Archive,   // an archive copy's or verification's progress event (an object, archive_commands.cpp)
  Download,  // how a download ended (an object, download_target.h)
  Notice,    // a text to show as a warning notice (what the desktop could not open, opener_failures.h)
};

// The method's name on the page's entry object: "menu", "update", ...
[[nodiscard]] std::string_view page_method_name(PageMethod method);

// window.pellumPage && window.pellumPage.menu && window.pellumPage.menu("new-project");
// Empty when the argument is not of the method's kind (a string for Menu and
// Notice, nothing (null) for Flush, an object for the others) or cannot be written as
// JSON (a string that is not UTF-8).
[[nodiscard]] std::optional<std::string> page_call(PageMethod method, const Json& argument = nullptr);

// The same call as the body of an async function that waits for what the
// method returns and then answers true (for a call the host awaits).
[[nodiscard]] std::optional<std::string> awaited_page_call(PageMethod method, const Json& argument = nullptr);

// "<guard> && <function>({...});" with the object as JSON; empty when the
// value is not an object or cannot be serialised. For the bridge object's own
// events (window.pellumHost); the page's entry is reached through page_call.
[[nodiscard]] std::optional<std::string> guarded_call_script(std::string_view guard, std::string_view function,
                                                             const Json& object);

inline constexpr std::string_view kReloadScript = "location.reload();";

}  // namespace pellum
