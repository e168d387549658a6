// Member names of a top-level object, read by the same parser as whole documents but
// without building one: proposing a call needs only the names.
#include <boost/json/basic_parser_impl.hpp>
#include <functional>

#include "json/ignoring_handler.h"
#include "json/json_reader.h"

namespace mobrel::json {

namespace {

// Keeps each name as a view into the text where the parser hands it over from there, and
// copies it into `decoded` otherwise (escapes decoded, or handed over in parts). With
// `values`, also each member's value when it is a scalar.
class KeyCollector : public IgnoringHandler {
 public:
  KeyCollector(std::string_view text, std::vector<std::string_view>& keys, std::string& decoded,
               std::vector<ScalarValue>* values)
      : text_(text), keys_(keys), decoded_(decoded), values_(values) {}

  bool on_array_begin(error_code&) { return enter(false); }
  bool on_array_end(std::size_t, error_code&) { return leave(); }
  bool on_object_begin(error_code&) { return enter(true); }
  bool on_object_end(std::size_t, error_code&) { return leave(); }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    if (depth_ == 1) append_decoded(part);
    return true;
  }
  bool on_key(string_view rest, std::size_t, error_code&) {
    if (depth_ != 1) return true;
    if (values_ != nullptr && root_is_object_) values_->emplace_back();
    if (!in_part_ && inside_text(rest)) {
      keys_.emplace_back(rest.data(), rest.size());
      return true;
    }
    append_decoded(rest);
    keys_.emplace_back(decoded_.data() + part_start_, decoded_.size() - part_start_);
    in_part_ = false;
    return true;
  }

  bool on_bool(bool value, error_code&) {
    if (ScalarValue* member = mark(ScalarValue::Kind::Bool)) member->boolean = value;
    return true;
  }
  bool on_int64(std::int64_t value, string_view, error_code&) {
    if (ScalarValue* member = mark(ScalarValue::Kind::Int64)) member->int64 = value;
    number_.clear();
    return true;
  }
  bool on_uint64(std::uint64_t value, string_view, error_code&) {
    if (ScalarValue* member = mark(ScalarValue::Kind::Uint64)) member->uint64 = value;
    number_.clear();
    return true;
  }
  bool on_number_part(string_view part, error_code&) {
    if (member_value() != nullptr) number_.append(part.data(), part.size());
    return true;
  }
  bool on_double(double value, string_view rest, error_code&) {
    if (ScalarValue* member = finish_text(ScalarValue::Kind::Double, number_, rest))
      member->number = value;
    return true;
  }
  bool on_string_part(string_view part, std::size_t, error_code&) {
    if (member_value() != nullptr) string_.append(part.data(), part.size());
    return true;
  }
  bool on_string(string_view rest, std::size_t, error_code&) {
    finish_text(ScalarValue::Kind::String, string_, rest);
    return true;
  }

  bool root_is_object() const { return root_is_object_; }

 private:
  bool enter(bool object) {
    if (depth_++ == 0) root_is_object_ = object;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  // The value of the member whose name came last, while the parser is at its level.
  ScalarValue* member_value() {
    if (values_ == nullptr || depth_ != 1 || values_->empty()) return nullptr;
    return &values_->back();
  }

  // That value, given its kind; null when the parser is elsewhere.
  ScalarValue* mark(ScalarValue::Kind kind) {
    ScalarValue* member = member_value();
    if (member != nullptr) member->kind = kind;
    return member;
  }

  // A text the parser handed over in parts: the parts kept so far, then the rest.
  ScalarValue* finish_text(ScalarValue::Kind kind, std::string& parts, string_view rest) {
    ScalarValue* member = mark(kind);
    if (member != nullptr) {
      member->text = std::move(parts);
      member->text.append(rest.data(), rest.size());
    }
    parts.clear();
    return member;
  }

  bool inside_text(string_view bytes) const {
    const std::less_equal<const char*> at_most;
    return at_most(text_.data(), bytes.data()) &&
           at_most(bytes.data() + bytes.size(), text_.data() + text_.size());
  }

  void append_decoded(string_view bytes) {
    // Decoded names are never longer than their written form, so with room for the whole
    // text the buffer never moves and earlier views into it stay valid.
    if (decoded_.capacity() < text_.size()) decoded_.reserve(text_.size());
    if (!in_part_) part_start_ = decoded_.size();
    in_part_ = true;
    decoded_.append(bytes.data(), bytes.size());
  }

  std::string_view text_;
  std::vector<std::string_view>& keys_;
  std::string& decoded_;
  std::vector<ScalarValue>* values_;
  std::string number_;  // the parts of a number the parser hands over before its end
  std::string string_;  // likewise for a string
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool in_part_ = false;
  std::size_t part_start_ = 0;
};

}  // namespace

namespace {

bool read_members(std::string_view text, std::vector<std::string_view>& keys, std::string& decoded,
                  std::vector<ScalarValue>* values, std::size_t max_depth) {
  keys.clear();
  decoded.clear();
  if (values != nullptr) values->clear();
  boost::json::parse_options options;
  options.max_depth = max_depth;
  boost::json::basic_parser<KeyCollector> parser(options, text, keys, decoded, values);
  boost::json::error_code error;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), error);
  if (error || read != text.size() || !parser.done() || !parser.handler().root_is_object()) {
    keys.clear();
    if (values != nullptr) values->clear();
    return false;
  }
  return true;
}

}  // namespace

bool top_level_key_views(std::string_view text, std::vector<std::string_view>& keys,
                         std::string& decoded, std::size_t max_depth) {
  return read_members(text, keys, decoded, nullptr, max_depth);
}

bool top_level_members(std::string_view text, std::vector<std::string_view>& keys,
                       std::string& decoded, std::vector<ScalarValue>& values,
                       std::size_t max_depth) {
  return read_members(text, keys, decoded, &values, max_depth);
}

std::vector<std::string> top_level_keys(std::string_view text, std::size_t max_depth) {
  std::vector<std::string_view> views;
  std::string decoded;
  top_level_key_views(text, views, decoded, max_depth);
  return {views.begin(), views.end()};
}

}  // namespace mobrel::json
