#include "core/sign/canonical_json.h"

#include <algorithm>
#include <vector>

namespace pellum {
namespace {

void write(const Json& value, std::string& out) {
  if (value.is_object()) {
    std::vector<const std::string*> names;
    names.reserve(value.size());
    for (const auto& [name, member] : value.items()) names.push_back(&name);
    // std::string compares as unsigned bytes (char_traits<char>::lt).
    std::sort(names.begin(), names.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    out.push_back('{');
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i > 0) out.push_back(',');
      out += Json(*names[i]).dump(-1, ' ', false, Json::error_handler_t::strict);
      out.push_back(':');
      write(value.at(*names[i]), out);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& item : value) {
      if (!first) out.push_back(',');
      first = false;
      write(item, out);
    }
    out.push_back(']');
  } else {
    // nlohmann writes integers in decimal, doubles as the shortest text that
    // reads back the same, and strings escaped as above.
    out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
  }
}

}  // namespace

Result<std::string> canonical_json(const Json& value) {
  std::string out;
  try {
    write(value, out);
  } catch (const Json::type_error&) {
    return fail(FailureKind::invalid, "记录中有不是 UTF-8 的文字，无法签名");
  }
  return out;
}

}  // namespace pellum
