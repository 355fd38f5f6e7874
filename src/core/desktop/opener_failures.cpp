/*
 * Joins a fixed phrase, the address or path and the desktop's reason into one text, and carries
 * such a text to the page as a script that the host evaluates.
 */
#include "core/desktop/opener_failures.h"

#include "core/base/os_error.h"
#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

// The desktop's reason may quote raw bytes of a path; the page takes UTF-8 only.
std::string failure(std::string_view what, std::string_view subject, std::string_view reason) {
  return fs_text(std::string(what) + " " + std::string(subject) + "：" + std::string(reason));
}

}  // namespace

std::string open_address_failure(std::string_view address, std::string_view reason) {
  return failure("无法在浏览器中打开", address, reason);
}

std::string reveal_failure(std::string_view path, std::string_view reason) {
  return failure("无法在文件管理器中显示", path, reason);
}

std::string open_folder_failure(std::string_view path, std::string_view reason) {
  return failure("无法打开文件夹", path, reason);
}

void tell_page_notice(HostServices& host, std::string_view text) {
  // Without a script from page_call nothing is shown. The text passes through fs_text here as
  // well, because a caller may hand in one that failure() did not build.
  if (auto script = page_call(PageMethod::Notice, fs_text(text))) host.eval_in_page(std::move(*script));
}

void open_address_or_tell(HostServices& host, const std::string& address) {
  if (auto opened = host.open_uri(address); !opened)
    tell_page_notice(host, open_address_failure(address, opened.error().text));
}

}  // namespace pellum
