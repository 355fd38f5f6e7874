/*
 * Turns the version document's package entry into something the download can act on, in two steps.
 * Reading accepts the entry only when its address and digest are both usable. Choosing the target
 * then tests the address against the client's rule and settles a local file name. A refusal in
 * either step is an empty optional, without a reason attached.
 */
#include "core/update/update_linux.h"

#include "core/base/sha256.h"
#include "core/update/http_client.h"
#include "core/update/update_check.h"

namespace pellum {
namespace {

std::optional<std::string> text_of(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string text = trim_unicode_space(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

// A name that stays inside the download directory and that the software
// installer recognises as a package.
bool is_package_file_name(std::string_view name) {
  // The size test refuses a bare ".deb". The explicit length 3 keeps the NUL byte in the set,
  // since a view made from the literal alone would end before it.
  return name.size() > 4 && name.ends_with(".deb") && !name.starts_with('.') &&
         name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::optional<LinuxPackage> read_linux_package(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  auto section = document.find("linux");
  if (section == document.end() || !section->is_object()) return std::nullopt;
  LinuxPackage package;
  auto url = text_of(*section, "url");
  auto digest = text_of(*section, "sha256");
  if (!url || !digest || !is_sha256_hex(*digest)) return std::nullopt;
  package.url = std::move(*url);
  package.sha256 = std::move(*digest);
  package.file_name = text_of(*section, "file_name").value_or("");
  return package;
}

std::optional<DownloadTarget> linux_download_target(const UpdateInfo& info, const UpdateConfig& config) {
  if (!info.linux_package) return std::nullopt;
  const LinuxPackage& package = *info.linux_package;
  if (!http_address_allowed(package.url, config.plain_http_origin)) return std::nullopt;
  DownloadTarget target{package.url, package.file_name, package.sha256};
  if (!is_package_file_name(target.file_name)) {
    const auto slash = package.url.rfind('/');
    std::string last = slash == std::string::npos ? package.url : package.url.substr(slash + 1);
    // The suffix test must see the name alone: "tool.deb?x=1" is cut to "tool.deb", while the
    // uncut text would fail and lose the published name.
    if (const auto query = last.find_first_of("?#"); query != std::string::npos) last.resize(query);
    target.file_name = is_package_file_name(last) ? last : "pellum-lab_" + info.version + "_amd64.deb";
  }
  // The version is the document's text; a name made from it must still be a plain name.
  if (!is_package_file_name(target.file_name)) target.file_name = "pellum-lab-update.deb";
  return target;
}

}  // namespace pellum
