// What the user hears when the desktop cannot open something for them: no
// browser for a web address, no file manager for a folder. Each text names
// what could not be opened and ends with the desktop's own reason; the page
// shows it (translated there) instead of the click doing nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/bridge/host_services.h"

namespace pellum {

// "无法在浏览器中打开 <address>：<reason>"
[[nodiscard]] std::string open_address_failure(std::string_view address, std::string_view reason);
// "无法在文件管理器中显示 <path>：<reason>"
[[nodiscard]] std::string reveal_failure(std::string_view path, std::string_view reason);
// "无法打开文件夹 <path>：<reason>"
[[nodiscard]] std::string open_folder_failure(std::string_view path, std::string_view reason);

// Shows `text` as a notice on the page (its entry's `notice`).
void tell_page_notice(HostServices& host, std::string_view text);

// Opens an address for something the host does on its own (a menu item, a
// clicked link, the download page after a failed update step), where no
// command answers the page: a failure becomes a notice on the page.
void open_address_or_tell(HostServices& host, const std::string& address);

}  // namespace pellum
