#include "core/base/json_reading.h"

#include <algorithm>
#include <utility>

namespace pellum {
namespace {

using DomReader = nlohmann::detail::json_sax_dom_parser<Json>;

// What a reader does with a container past its limit.
enum class PastTheLimit {
  Drop,  // counts its events off and drops them, and reads on
  Stop,  // ends the reading there
};

// The library's own tree builder, told nothing about containers past the
// limit, so the tree it builds stays shallow. When they are dropped, parsing
// goes on (a message's command may follow its arguments).
class BoundedReader : public DomReader {
 public:
  BoundedReader(Json& root, std::size_t max_depth, PastTheLimit past)
      : DomReader(root, false), max_depth_(max_depth), past_(past) {}

  bool null() { return skipping() || DomReader::null(); }
  bool boolean(bool v) { return skipping() || DomReader::boolean(v); }
  bool number_integer(Json::number_integer_t v) { return skipping() || DomReader::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return skipping() || DomReader::number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) {
    return skipping() || DomReader::number_float(v, s);
  }
  bool string(std::string& v) { return skipping() || DomReader::string(v); }
  bool binary(Json::binary_t& v) { return skipping() || DomReader::binary(v); }

  bool start_object(std::size_t n) { return open() ? DomReader::start_object(n) : past_ == PastTheLimit::Drop; }
  bool end_object() { return close() ? DomReader::end_object() : true; }
  bool start_array(std::size_t n) { return open() ? DomReader::start_array(n) : past_ == PastTheLimit::Drop; }
  bool end_array() { return close() ? DomReader::end_array() : true; }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    error_ = ex.what();
    return DomReader::parse_error(position, token, ex);
  }

  bool key(std::string& name) {
    if (skipping()) return true;
    // Safe because a key comes only inside an open object, and a kept object has its slot. An
    // array's slot is never written and stays "".
    keys_.back() = name;
    return DomReader::key(name);
  }

  [[nodiscard]] bool too_deep() const { return too_deep_; }
  [[nodiscard]] std::vector<std::string> take_deep_at() { return std::move(deep_at_); }
  [[nodiscard]] std::string take_error() { return std::move(error_); }

 private:
  [[nodiscard]] bool skipping() const { return depth_ > max_depth_; }

  // True when the container is built.
  bool open() {
    ++depth_;
    if (depth_ <= max_depth_) {
      keys_.emplace_back();
      return true;
    }
    if (!too_deep_) {
      too_deep_ = true;
      deep_at_ = keys_;
    }
    return false;
  }

  // True when the container was built.
  bool close() {
    const bool built = depth_ <= max_depth_;
    --depth_;
    if (built) keys_.pop_back();
    return built;
  }

  std::size_t max_depth_;
  PastTheLimit past_;
  std::size_t depth_ = 0;
  std::vector<std::string> keys_;  // the member being read at each open level
  bool too_deep_ = false;
  std::vector<std::string> deep_at_;
  std::string error_;
};

// `parse` runs the library's reader over the input with the handler it is given.
template <class Parse>
JsonReading read(Parse&& parse, std::size_t max_depth, PastTheLimit past) {
  JsonReading reading;
  BoundedReader reader(reading.value, max_depth, past);
  const bool ok = parse(reader);
  reading.too_deep = reader.too_deep();
  reading.deep_at = reader.take_deep_at();
  if (!ok || reader.is_errored()) {
    reading.value = Json(Json::value_t::discarded);
    reading.error = reader.take_error();
  }
  return reading;
}

auto over_text(std::string_view text) {
  return [text](BoundedReader& reader) {
    return Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  };
}

Result<Json> document_of(JsonReading reading, std::size_t max_depth) {
  if (reading.too_deep) return fail(too_deep_document_text(max_depth));
  if (reading.value.is_discarded()) return fail("不是 JSON：" + reading.error);
  return std::move(reading.value);
}

}  // namespace

JsonReading read_json_bounded(std::string_view text, std::size_t max_depth) {
  JsonReading reading = read(over_text(text), max_depth, PastTheLimit::Drop);
  if (reading.value.is_discarded()) {
    reading.too_deep = false;
    reading.deep_at.clear();
  }
  return reading;
}

Result<Json> read_json_document(std::string_view text, std::size_t max_depth) {
  return document_of(read(over_text(text), max_depth, PastTheLimit::Stop), max_depth);
}

Result<Json> read_json_document(std::istream& in, std::size_t max_depth) {
  const auto over_stream = [&in](BoundedReader& reader) {
    return Json::sax_parse(in, &reader, nlohmann::detail::input_format_t::json, true);
  };
  return document_of(read(over_stream, max_depth, PastTheLimit::Stop), max_depth);
}

std::string too_deep_document_text(std::size_t max_depth) {
  return "数组和对象嵌套超过 " + std::to_string(max_depth) + " 层";
}

std::size_t json_depth(const Json& value) {
  // Each open container with the next of its members to visit.
  struct Level {
    Json::const_iterator next;
    Json::const_iterator end;
  };
  if (!value.is_structured()) return 0;
  std::vector<Level> open{{value.cbegin(), value.cend()}};
  std::size_t deepest = 1;
  while (!open.empty()) {
    Level& level = open.back();
    if (level.next == level.end) {
      open.pop_back();
      continue;
    }
    const Json& member = *level.next;
    ++level.next;
    if (member.is_structured()) {
      open.push_back({member.cbegin(), member.cend()});
      deepest = std::max(deepest, open.size());
    }
  }
  return deepest;
}

}  // namespace pellum
