/*
 * Builds the names archived files take and settles the absolute root folder they go under. A copy
 * passes the result of extension_of to archive_name and raises the collision number until a name
 * is free. No state is kept between calls.
 */
#include "core/archive/archive.h"

#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "core/base/os_error.h"
#include "core/base/user_dirs.h"

namespace pellum {
namespace fs = std::filesystem;

Json to_json(const ArchivedFile& file) {
  Json out = Json::object();
  out["name"] = file.name;
  out["orig_name"] = file.orig_name;
  out["size"] = file.size;
  out["path"] = file.path;
  out["sha256"] = file.sha256;
  return out;
}

std::string running_number(std::uint64_t seq) {
  std::string digits = std::to_string(seq);
  return digits.size() < 2 ? "0" + digits : digits;
}

std::string extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // For "data." the dot is at 4 and the size is 5, so 4 + 1 == 5 yields nothing; "a.tar.gz" yields
  // only "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == file_name.size()) return {};
  const std::string ext = fs_text(file_name.substr(dot + 1));
  gchar* lower = g_utf8_strdown(ext.c_str(), static_cast<gssize>(ext.size()));
  // GLib allocated the lowered text, so it is copied before being freed.
  std::string out(lower);
  g_free(lower);
  return out;
}

std::string archive_name(std::string_view project_code, std::string_view tpl_code, std::string_view date,
                         std::uint64_t seq, std::string_view extension, std::uint64_t collision) {
  std::string name;
  name.append(project_code).append("_").append(tpl_code).append("_").append(date).append("_");
  name += running_number(seq);
  // Codes P and T, date D, seq 7, collision 2 and extension csv give "P_T_D_07_2.csv".
  if (collision > 0) name += "_" + std::to_string(collision);
  if (!extension.empty()) name.append(".").append(extension);
  return name;
}

Result<std::string> default_archive_root() {
  // USERPROFILE comes first where it names a folder (a Windows profile shared
  // with this system); on Linux it is usually unset.
  const char* profile = std::getenv("USERPROFILE");
  fs::path base;
  // An empty value or one like "C:\Users" fails the slash test and falls through to the home
  // folder.
  if (profile != nullptr && profile[0] == '/' && g_utf8_validate(profile, -1, nullptr)) {
    base = profile;
  } else {
    auto home = home_folder_as_text();
    if (!home) return fail("没有默认数据目录：", home.error());
    base = std::move(*home);
  }
  return (base / "Documents" / "PellumLab").string();
}

Result<std::string> archive_root_or_default(const std::string& root) {
  // Tested first because front() on an empty string is undefined.
  if (root.empty()) return default_archive_root();
  if (root.front() != '/') return fail("数据目录不是绝对路径：" + fs_text(root));
  return root;
}

}  // namespace pellum
