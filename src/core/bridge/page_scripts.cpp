/*
 * Builds, as text, the scripts that call the page's entry object. call_expression does the shared
 * work: it checks that the argument has the kind the method takes, writes it as JSON and puts the
 * guards before the call; page_call and awaited_page_call only wrap the result. A wrong kind or
 * text that cannot be written gives nullopt, so the caller gets no script rather than a broken
 * one.
 */
#include "core/bridge/page_scripts.h"

namespace pellum {
namespace {

constexpr std::string_view kEntry = "window.pellumPage";

enum class ArgumentKind { None, Text, Object };

ArgumentKind argument_kind(PageMethod method) {
  switch (method) {
    case PageMethod::Menu:
    case PageMethod::Notice: return ArgumentKind::Text;
    case PageMethod::Flush: return ArgumentKind::None;
    case PageMethod::Update:
    case PageMethod::Job:
    case PageMethod::Archive:
    case PageMethod::Download: break;
  }
  return ArgumentKind::Object;
}

bool fits(ArgumentKind kind, const Json& argument) {
  switch (kind) {
    case ArgumentKind::None: return argument.is_null();
    case ArgumentKind::Text: return argument.is_string();
    case ArgumentKind::Object: break;
  }
  return argument.is_object();
}

std::optional<std::string> json_text(const Json& value) {
  try {
    // Invalid UTF-8 inside a string fails here instead of reaching the page.
    return value.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// "window.pellumPage && window.pellumPage.<m> && window.pellumPage.<m>(<json>)"
std::optional<std::string> call_expression(PageMethod method, const Json& argument) {
  const ArgumentKind kind = argument_kind(method);
  if (!fits(kind, argument)) return std::nullopt;
  std::string text;
  // For Flush the null argument is not written out, so the call ends in "flush()" and not
  // "flush(null)".
  if (kind != ArgumentKind::None) {
    auto json = json_text(argument);
    if (!json) return std::nullopt;
    text = std::move(*json);
  }
  std::string member(kEntry);
  member += '.';
  member += page_method_name(method);
  return std::string(kEntry) + " && " + member + " && " + member + "(" + text + ")";
}

}  // namespace

std::string_view page_method_name(PageMethod method) {
  switch (method) {
    case PageMethod::Menu: return "menu";
    case PageMethod::Update: return "update";
    case PageMethod::Flush: return "flush";
    case PageMethod::Job: return "job";
    case PageMethod::Archive: return "archive";
    case PageMethod::Notice: return "notice";
    case PageMethod::Download: break;
  }
  return "download";
}

std::optional<std::string> page_call(PageMethod method, const Json& argument) {
  auto expression = call_expression(method, argument);
  if (!expression) return std::nullopt;
  return *expression + ";";
}

std::optional<std::string> awaited_page_call(PageMethod method, const Json& argument) {
  auto expression = call_expression(method, argument);
  if (!expression) return std::nullopt;
  // await binds tighter than &&, so without the parentheses only window.pellumPage would be
  // awaited and not what the method returns. When a guard fails there is nothing to wait for, and
  // the body still returns true.
  return "await (" + *expression + "); return true;";
}

std::optional<std::string> guarded_call_script(std::string_view guard, std::string_view function, const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto text = json_text(object);
  if (!text) return std::nullopt;
  // Only the object is written as JSON; guard and function go in as script text just as they are,
  // so callers pass fixed names.
  return std::string(guard) + " && " + std::string(function) + "(" + *text + ");";
}

}  // namespace pellum
