// The installer hand-off. On Windows a launcher outlives the program, waits,
// runs the installer silently into the program's directory, waits for it and
// starts the program again; the program ends shortly after the launcher started.
// On Linux the package goes to the desktop's software installer.
#pragma once

#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/host_services.h"
#include "core/update/update_config.h"
#include "core/update/update_state.h"

namespace pellum {

inline constexpr std::string_view kScriptHostLauncherName = "lab-update-run.vbs";
inline constexpr std::string_view kLauncherFailedNotice = "无法自动启动安装程序，请前往官网手动下载最新版本。";

// Text for the inside of a PowerShell '…' string: every single-quote character
// (the typographic ones included, which PowerShell also accepts) is doubled.
[[nodiscard]] std::string powershell_single_quoted(std::string_view text);

// Text for the inside of a PowerShell "…" string: backtick, dollar and every
// double-quote character get a backtick in front.
[[nodiscard]] std::string powershell_double_quoted(std::string_view text);

// The four-line PowerShell script, lines joined by CR LF, no final line end.
[[nodiscard]] std::string install_script(std::string_view installer_path, std::string_view install_dir,
                                         std::string_view program_path);

// UTF-16LE code units of UTF-8 `text` (ill-formed bytes become U+FFFD), in
// standard Base64 with padding: the form PowerShell's -EncodedCommand takes.
[[nodiscard]] std::string utf16le_base64(std::string_view text);

// The .vbs launcher's single line, ending in CR LF.
[[nodiscard]] std::string script_host_launcher(std::string_view encoded_script);

// Hands the downloaded installer over. Windows: the launcher runs it after the
// program ends, host.exit_program(0) config.exit_delay later, from a task
// started through `spawn`. Linux: the checked package goes to the software
// installer (or is shown in the file manager) and the program keeps running;
// nothing downloaded is ever executed.
[[nodiscard]] Result<void> run_update_install(UpdateState& state, HostServices& host, const UpdateConfig& config,
                                              const Dispatcher::Spawn& spawn);

}  // namespace pellum
