/*
 * Hands a downloaded installer to the system and, on Windows, arranges for the program to end. A
 * PowerShell script is built from escaped paths, encoded as UTF-16LE Base64, wrapped in a one-line
 * .vbs file and opened through the host; a detached task then exits the program after a delay.
 * With the package hand-off the file goes to the host instead and the program stays open. Either
 * way a finished download must already be recorded in UpdateState, and failures end with the
 * product site being opened.
 */
#include "core/update/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "core/base/os_error.h"
#include "core/base/unique_fd.h"
#include "core/base/uri_text.h"
#include "core/base/utf8_text.h"
#include "core/desktop/opener_failures.h"
#include "core/update/update_check.h"
#include "core/update/update_linux.h"

namespace pellum {
namespace {

// Code points of UTF-8 text, each ill-formed sequence read as one U+FFFD.
std::u32string decode_utf8(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    const Utf8Char c = next_utf8_char(text);
    out.push_back(c.code_point);
    text.remove_prefix(c.length);
  }
  return out;
}

// The range U+2018 to U+201B holds the typographic single quotes and U+201C to U+201E the double
// ones; PowerShell ends a string at these as well as at the ASCII quotes.
bool is_single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }
bool is_double_quote(char32_t c) { return c == U'"' || (c >= 0x201C && c <= 0x201E); }

// Creates the launcher afresh. The temporary directory is shared: whatever
// stands under that name (a file of ours from an earlier attempt, or a link
// someone planted) is removed first and the new file must be the one we create.
Result<void> write_launcher(const std::filesystem::path& path, std::string_view content) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(os_failure(errno));
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700));
  if (fd.get() < 0) return fail(os_failure(errno));
  if (auto written = write_all(fd.get(), content); !written) return written;
  // The close is checked too, since a write error may surface only there and a half-written
  // launcher must not be started.
  if (const int error = fd.close_checked(); error != 0) return fail(os_failure(error));
  return {};
}

Result<void> start_script_host_launcher(const UpdateConfig& config, HostServices& host, const std::string& installer,
                                        const std::string& install_dir) {
  // The paths are escaped for PowerShell only. Base64 then hides them from the .vbs layer, so no
  // second round of escaping is needed.
  const std::string script = install_script(installer, install_dir, config.program_path.string());
  const std::filesystem::path launcher = config.temp_dir / std::string(kScriptHostLauncherName);
  if (auto ok = write_launcher(launcher, script_host_launcher(utf16le_base64(script))); !ok) return ok;
  return host.open_uri(file_uri(launcher.string()));
}

}  // namespace

// Repeats the same character instead of adding an ASCII quote, so "it's" becomes "it''s" and a
// typographic quote is followed by its own twin.
std::string powershell_single_quoted(std::string_view text) {
  std::string out;
  for (char32_t c : decode_utf8(text)) {
    if (is_single_quote(c)) append_utf8(out, c);
    append_utf8(out, c);
  }
  return out;
}

// Without the backtick a folder named "$x" would be expanded as a variable; "C:\$x" comes out as
// "C:\`$x".
std::string powershell_double_quoted(std::string_view text) {
  std::string out;
  for (char32_t c : decode_utf8(text)) {
    if (c == U'`' || c == U'$' || is_double_quote(c)) out.push_back('`');
    append_utf8(out, c);
  }
  return out;
}

std::string install_script(std::string_view installer_path, std::string_view install_dir,
                           std::string_view program_path) {
  std::string script = "Start-Sleep -Seconds 2\r\n";
  // -PassThru makes Start-Process return the process object; without it $p would be empty and the
  // WaitForExit line below would have nothing to wait for.
  script += "$p = Start-Process -FilePath \"" + powershell_double_quoted(installer_path) +
            "\" -ArgumentList '/S','/D=" + powershell_single_quoted(install_dir) + "' -PassThru\r\n";
  script += "$p.WaitForExit()\r\n";
  script += "Start-Process -FilePath \"" + powershell_double_quoted(program_path) + "\"";
  return script;
}

std::string utf16le_base64(std::string_view text) {
  std::string bytes;
  const auto unit = [&bytes](char32_t u) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (char32_t c : decode_utf8(text)) {
    // Code points above U+FFFF need a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
    // 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }

  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the higher
    // bits of v.
    const std::uint32_t v = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                            (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                            std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
  }
  // One byte left gives two characters and "==", two give three and "=". "A" is the bytes 41 00
  // and becomes "QQA=".
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t v = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) v |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string script_host_launcher(std::string_view encoded_script) {
  // Base64 text contains no double quote, so it can stand inside the VBScript string as it is. The
  // 0 hides the window and False returns without waiting for PowerShell.
  return "CreateObject(\"WScript.Shell\").Run \"powershell.exe -NoProfile -NonInteractive "
         "-ExecutionPolicy Bypass -EncodedCommand " +
         std::string(encoded_script) + "\", 0, False\r\n";
}

Result<void> run_update_install(UpdateState& state, HostServices& host, const UpdateConfig& config,
                                const Dispatcher::Spawn& spawn) {
  const std::optional<std::string> installer = state.downloaded();
  if (!installer) return fail("安装包尚未下载完成");
  std::error_code ec;
  // An error while looking counts as a missing file, so nothing is handed over that could not be
  // seen.
  if (!std::filesystem::exists(*installer, ec) || ec) return fail(FailureKind::not_found, "安装包已不存在，请重新下载");

  if (config.handoff == HandoffKind::PackageInstaller) {
    auto handed = host.open_package_installer(*installer);
    if (handed) {
      const bool installer_app = *handed == PackageHandOff::Installer;
      send_update_event(host,
                        {{"state", "handed-over"},
                         {"via", installer_app ? "installer" : "file-manager"},
                         {"message", std::string(installer_app ? kHandedToInstallerText : kRevealedPackageText)}});
      return {};
    }
  }
  // A failed package hand-off also arrives here; its handoff kind selects the fixed failure below,
  // which leads to the site being opened.
  const std::string install_dir =
      config.program_path.empty() ? std::string() : config.program_path.parent_path().string();
  const Result<void> started = config.handoff == HandoffKind::WindowsScriptHost
                                   ? start_script_host_launcher(config, host, *installer, install_dir)
                                   : fail("no installer for the package");
  if (!started) {
    send_update_event(host, {{"state", "error"}, {"message", std::string(kLauncherFailedNotice)}});
    open_address_or_tell(host, config.site);
    return fail("无法启动安装程序");
  }

  send_update_event(host, {{"state", "installing"}});
  // The delay is copied into the task, but the host is held by reference and must outlive it.
  spawn([&host, delay = config.exit_delay] {
    std::this_thread::sleep_for(delay);
    host.exit_program(0);
  });
  return {};
}

}  // namespace pellum
