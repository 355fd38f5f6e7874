#include "core/update/update_check.h"

#include <algorithm>
#include <initializer_list>
#include <thread>

#include "core/base/json_reading.h"
#include "core/base/os_error.h"
#include "core/base/utf8_text.h"
#include "core/bridge/page_scripts.h"
#include "core/desktop/app_identity.h"
#include "core/update/http_client.h"
#include "core/update/update_linux.h"
#include "core/update/version_compare.h"

namespace pellum {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The member's text by the reading rule, or nothing.
std::optional<std::string> text_member(const Json& document, const char* key) {
  auto it = document.find(key);
  if (it == document.end() || !it->is_string()) return std::nullopt;
  std::string text = trim_unicode_space(it->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  return text;
}

// Order decides, but a blank or non-string member is passed over: with "url" set to spaces and
// "download_url" filled, the second is returned.
std::optional<std::string> first_member(const Json& document, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (auto text = text_member(document, key)) return text;
  return std::nullopt;
}

constexpr std::size_t kVersionDocumentDepth = 16;

// At most `limit` bytes of well-formed UTF-8 text, cut before a character that
// would not fit whole, with "…" after a cut.
std::string shortened(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte to be dropped; while it is a continuation byte, the cut would
  // split a character. For "ab中文" and a limit of 4, end steps from 4 to 2 and the result is "ab…".
  // The mark comes on top of the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// Version document, or the failure text of the step that failed.
Result<UpdateInfo> fetch_version_document(const UpdateConfig& config) {
  HttpGetRequest request;
  request.url = config.site + "/version-lab.json";
  request.headers = {"Accept: application/json", "Cache-Control: no-cache"};
  request.user_agent = update_user_agent();
  request.plain_http_origin = config.plain_http_origin;

  request.limits = config.http_limits;

  const auto too_large = [] { return fail("返回内容解析失败：" + std::string(kVersionDocumentTooLarge)); };
  std::string body;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpHead& head) -> Result<void> {
    if (head.status < 200 || head.status > 299) return fail("服务器返回 HTTP " + std::to_string(head.status));
    if (head.content_length > kMaxVersionDocumentBytes) return too_large();
    return {};
  };
  handlers.on_body = [&](std::string_view piece) -> Result<void> {
    if (piece.size() > kMaxVersionDocumentBytes - body.size()) return too_large();
    body.append(piece);
    return {};
  };

  if (auto got = http_get(request, handlers); !got) {
    const HttpFailure& failure = got.error();
    switch (failure.kind) {
      case HttpFailureKind::ClientSetup:
      case HttpFailureKind::Handler: return fail(failure.text);
      case HttpFailureKind::NoResponse: return fail("网络请求失败：" + failure.text);
      case HttpFailureKind::Body: return fail("返回内容解析失败：" + failure.text);
    }
  }

  return parse_version_document(body, config.site);
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  // An ill-formed sequence reads as U+FFFD, which is no white space, so it is kept as it is.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = next_utf8_char(text.substr(at));
    if (!is_unicode_space(c.code_point)) {
      begin = std::min(begin, at);
      end = at + c.length;
    }
    at += c.length;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

Result<UpdateInfo> parse_version_document(std::string_view body, std::string_view site) {
  // Only top-level members are read; anything nested deeper is left out.
  JsonReading document = read_json_bounded(body, kVersionDocumentDepth);
  if (document.value.is_discarded()) return fail("返回内容解析失败：" + document.error);
  return read_version_document(document.value, site);
}

Result<UpdateInfo> read_version_document(const Json& document, std::string_view site) {
  // A document that is an array or a plain value is read as an object without members, so it fails
  // for its missing version. The object is static because members may refer to it.
  static const Json kNoMembers = Json::object();
  const Json& members = document.is_object() ? document : kNoMembers;

  UpdateInfo info;
  // The file name only matters when no address member counts; with neither, url stays empty and
  // download_address later builds one from the version.
  const auto file = first_member(members, {"file", "file_name"});
  if (auto address = first_member(members, {"url", "download_url"})) {
    info.url = std::move(*address);
  } else if (file) {
    info.url = std::string(site) + "/downloads/" + *file;
  }
  auto version = text_member(members, "version");
  if (!version) return fail("返回内容缺少版本号");
  info.version = std::move(*version);
  info.notes = shortened(first_member(members, {"notes", "changelog", "release_notes"}).value_or(""), kMaxNotesBytes);
  info.sha256 = text_member(members, "sha256").value_or("");
  info.linux_package = read_linux_package(members);
  return info;
}

void send_update_event(HostServices& host, const Json& event) {
  if (auto script = page_call(PageMethod::Update, event)) host.eval_in_page(std::move(*script));
}

void run_update_check(UpdateState& state, HostServices& host, const UpdateConfig& config, bool manual) {
  if (state.checking.exchange(true)) return;
  send_update_event(host, {{"state", "checking"}, {"manual", manual}});

  Result<UpdateInfo> found = [&]() -> Result<UpdateInfo> {
    try {
      return fetch_version_document(config);
    } catch (const std::exception& e) {
      return fail(std::string("网络请求失败：") + e.what());
    }
  }();
  state.checking.store(false);

  if (!found) {
    // Parser and client texts may quote raw bytes; an event that is not UTF-8 would be lost.
    send_update_event(host, {{"state", "error"}, {"message", fs_text(found.error().text)}, {"manual", manual}});
    return;
  }
  const std::string current(kVersion);
  if (is_newer_version(found->version, current)) {
    Json event = {{"state", "available"},
                  {"current", current},
                  {"version", found->version},
                  {"notes", found->notes},
                  {"manual", manual}};
    // Linux tells the page what "update" will do there: hand a checked package to the
    // software installer, or (without one) open the download page. Windows keeps its event.
    if (config.handoff == HandoffKind::PackageInstaller)
      event["handoff"] = linux_download_target(*found, config) ? "package" : "site";
    state.set_info(std::move(*found));
    // An installer fetched for an earlier result must not be installed for this one.
    state.set_downloaded(std::nullopt);
    send_update_event(host, event);
  } else {
    state.set_info(std::nullopt);
    send_update_event(host, {{"state", "none"}, {"version", current}, {"manual", manual}});
  }
}

void start_update_check(UpdateState& state, HostServices& host, const Dispatcher::Spawn& spawn, bool manual,
                        std::chrono::milliseconds delay) {
  // state and host are captured by reference, the rest by value. The wait happens inside the task,
  // and the configuration is built only after it.
  spawn([&state, &host, manual, delay] {
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    run_update_check(state, host, default_update_config(), manual);
  });
}

}  // namespace pellum
