/*
 * Binds command names to small handlers of one form: they take the page's arguments and the host,
 * and return JSON or a failure. Handlers that open or show something go through HostServices, and
 * those for folders wrap its error in a text that names the path. The text handlers call the file
 * functions directly and never touch the host. An action with nothing to report answers null.
 */
#include "core/desktop/shell_commands.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/base/text_files.h"
#include "core/base/uri_text.h"
#include "core/desktop/app_identity.h"
#include "core/desktop/opener_failures.h"
#include "core/desktop/os_user.h"

namespace pellum {
namespace fs = std::filesystem;

namespace {

// The file manager wants an absolute path; a path the system cannot take (a
// NUL inside, nothing at all) names nothing to show, so there is nothing to do.
std::optional<fs::path> usable_path(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // The error_code overload reports a failure through `ec` instead of throwing, so a path that
  // cannot be made absolute joins the other unusable ones.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  return absolute;
}

Result<Json> reveal(const Json& args, HostServices& host) {
  // An unusable path is passed over in silence: the page gets null, the same answer as for
  // success.
  if (auto path = usable_path(args.at("path").get<std::string>()))
    if (auto shown = host.reveal_in_file_manager(path->string()); !shown)
      return fail(shown.error().kind, reveal_failure(path->string(), shown.error().text));
  return Json(nullptr);
}

Result<Json> open_dir(const Json& args, HostServices& host) {
  auto path = usable_path(args.at("path").get<std::string>());
  if (!path) return Json(nullptr);
  // The default handler of a file would run or open that file; this command
  // promises a folder, so a file is shown through the folder that holds it.
  std::error_code ec;
  // For the file "/data/a.txt" the folder "/data" is opened. A path that does not exist stays as
  // it is and goes to the opener, whose refusal then reaches the page.
  if (fs::exists(*path, ec) && !fs::is_directory(*path, ec)) *path = path->parent_path();
  if (auto opened = host.open_uri(file_uri(path->string())); !opened)
    return fail(opened.error().kind, open_folder_failure(path->string(), opened.error().text));
  return Json(nullptr);
}

Result<Json> read_text(const Json& args, HostServices&) {
  auto text = read_text_prefix(args.at("path").get<std::string>());
  if (!text) return fail(text.error());
  return Json(std::move(*text));
}

Result<Json> write_text(const Json& args, HostServices&) {
  auto path = write_text_file(args.at("root").get<std::string>(), args.at("name").get<std::string>(),
                              args.at("content").get<std::string>());
  if (!path) return fail(path.error());
  return Json(std::move(*path));
}

Result<Json> open_manual(const Json&, HostServices& host) {
  // The opener's error is passed on unchanged here, without the phrase and path that open_dir puts
  // before it.
  if (auto opened = host.open_uri(manual_address()); !opened) return fail(opened.error());
  return Json(nullptr);
}

Result<Json> notify_chat(const Json& args, HostServices& host) {
  auto shown = host.notify(args.at("title").get<std::string>(), args.at("body").get<std::string>());
  if (!shown) return fail(shown.error());
  return Json(nullptr);
}

Result<Json> os_user(const Json&, HostServices&) {
  const OsUser user = current_os_user();
  return Json{{"name", user.name}, {"login", user.login}, {"host", user.host}};
}

}  // namespace

ProcessLaunch windows_reveal_launch(std::string_view path) {
  return {"explorer.exe", {"/select," + std::string(path)}};
}

ProcessLaunch windows_open_dir_launch(std::string_view path) { return {"explorer.exe", {std::string(path)}}; }

std::string manual_address() { return product_site() + std::string(kManualPath); }

void register_shell_commands(Dispatcher& dispatcher) {
  // The handlers read their arguments with at() and get(), which throw on an absent key or another
  // type, so the keys listed here and those in the handler must change together.
  dispatcher.add({"read_text", {{"path"}}, RunsOn::MainThread, read_text});
  dispatcher.add({"write_text", {{"root"}, {"name"}, {"content"}}, RunsOn::MainThread, write_text});
  dispatcher.add({"reveal", {{"path"}}, RunsOn::MainThread, reveal});
  dispatcher.add({"open_dir", {{"path"}}, RunsOn::MainThread, open_dir});
  dispatcher.add({"open_manual", {}, RunsOn::MainThread, open_manual});
  dispatcher.add({"notify_chat", {{"title"}, {"body"}}, RunsOn::MainThread, notify_chat});
  dispatcher.add({"os_user", {}, RunsOn::MainThread, os_user});
}

}  // namespace pellum
