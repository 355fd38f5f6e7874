// The update check: reads the version document from the product site, compares
// it with this program's version, records the result in UpdateState and tells
// the page through update events.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "core/bridge/dispatcher.h"
#include "core/bridge/host_services.h"
#include "core/update/update_config.h"
#include "core/update/update_state.h"

namespace pellum {

// The largest version document read; a larger one fails the check with
// kVersionDocumentTooLarge after "返回内容解析失败：".
inline constexpr std::size_t kMaxVersionDocumentBytes = std::size_t{1} << 20;
inline constexpr std::string_view kVersionDocumentTooLarge = "版本信息超过 1 MiB";
// Release notes handed to the page are cut to this many bytes (then "…").
inline constexpr std::size_t kMaxNotesBytes = 16 * 1024;

// Removes Unicode white space (U+3000 included) from both ends of UTF-8 text.
[[nodiscard]] std::string trim_unicode_space(std::string_view text);

// What a version document offers. Members count only as non-blank JSON
// strings; within each group the first one that counts wins.
//   version | url, download_url | file, file_name | notes, changelog, release_notes | sha256
// Notes longer than kMaxNotesBytes are cut at a character boundary and end in "…".
// `url` is the address member, else site + "/downloads/" + the file name, else empty.
// Fails with "返回内容缺少版本号" when "version" does not count.
[[nodiscard]] Result<UpdateInfo> read_version_document(const Json& document, std::string_view site);

// Reads the body of a version document as the check does: JSON (nesting past
// a few levels is left out, only top-level members count), then the members.
// Fails with "返回内容解析失败：" + the parser's text, or as read_version_document.
[[nodiscard]] Result<UpdateInfo> parse_version_document(std::string_view body, std::string_view site);

// Runs one check on the calling thread. Returns at once, sending nothing, when
// another check is running.
void run_update_check(UpdateState& state, HostServices& host, const UpdateConfig& config, bool manual);

// Starts a check as a task through `spawn`, waiting `delay` there first, and
// returns at once. The state and the host services must outlive the task.
void start_update_check(UpdateState& state, HostServices& host, const Dispatcher::Spawn& spawn, bool manual,
                        std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// Sends one update event to the page; an event that cannot be written is dropped.
void send_update_event(HostServices& host, const Json& event);

}  // namespace pellum
