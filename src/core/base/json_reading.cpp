/*
 * Runs the library's SAX parser over the text, with a depth counter standing between its events
 * and the tree builder. Start events pass through open() and end events through close(), which
 * keep the depth and the key path in step; value and key events only ask skipping().
 * read_json_bounded then takes the findings out of the reader.
 */
#include "core/base/json_reading.h"

namespace pellum {
namespace {

using DomReader = nlohmann::detail::json_sax_dom_parser<Json>;

// The library's own tree builder, told nothing about containers past the
// limit: their events are counted off and dropped, so parsing goes on (a
// message's command may follow its arguments) while the tree stays shallow.
class BoundedReader : public DomReader {
 public:
  // False turns off the base class's exceptions: a syntax error sets its error flag and ends the
  // parse instead.
  BoundedReader(Json& root, std::size_t max_depth) : DomReader(root, false), max_depth_(max_depth) {}

  // Answering true for a dropped event keeps the parser going; false would stop it.
  bool null() { return skipping() || DomReader::null(); }
  bool boolean(bool v) { return skipping() || DomReader::boolean(v); }
  bool number_integer(Json::number_integer_t v) { return skipping() || DomReader::number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return skipping() || DomReader::number_unsigned(v); }
  bool number_float(Json::number_float_t v, const std::string& s) { return skipping() || DomReader::number_float(v, s); }
  bool string(std::string& v) { return skipping() || DomReader::string(v); }
  bool binary(Json::binary_t& v) { return skipping() || DomReader::binary(v); }

  bool start_object(std::size_t n) { return open() || DomReader::start_object(n); }
  bool end_object() { return close() || DomReader::end_object(); }
  bool start_array(std::size_t n) { return open() || DomReader::start_array(n); }
  bool end_array() { return close() || DomReader::end_array(); }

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
  [[nodiscard]] std::vector<std::string> deep_at() const { return deep_at_; }
  [[nodiscard]] const std::string& error() const { return error_; }

 private:
  [[nodiscard]] bool skipping() const { return depth_ > max_depth_; }

  // True when the container is dropped.
  bool open() {
    // With a limit of 2, {"a":[{"b":1}]} opens the object and the array, then drops the inner
    // object at depth 3: deep_at_ becomes ["a", ""] and the tree is {"a":[]}. Had the dropped
    // container been an object's member, its key would remain with null.
    ++depth_;
    if (depth_ <= max_depth_) {
      keys_.emplace_back();
      return false;
    }
    if (!too_deep_) {
      too_deep_ = true;
      deep_at_ = keys_;
    }
    return true;
  }

  bool close() {
    // Taken before the decrement, so a container is judged at the depth open() gave it;
    // afterwards, one at level 3 of 2 would pop its parent's slot.
    const bool dropped = depth_ > max_depth_;
    --depth_;
    if (!dropped) keys_.pop_back();
    return dropped;
  }

  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::vector<std::string> keys_;  // the member being read at each open level
  bool too_deep_ = false;
  std::vector<std::string> deep_at_;
  std::string error_;
};

}  // namespace

JsonReading read_json_bounded(std::string_view text, std::size_t max_depth) {
  JsonReading reading;
  BoundedReader reader(reading.value, max_depth);
  // The final true makes anything but whitespace after the value an error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  if (!ok || reader.is_errored()) {
    // A failed parse can leave a partial tree, so the value is replaced whole.
    reading.value = Json(Json::value_t::discarded);
    reading.error = reader.error();
    return reading;
  }
  reading.too_deep = reader.too_deep();
  reading.deep_at = reader.deep_at();
  return reading;
}

}  // namespace pellum
