// Member names of a top-level object, read by the same parser as whole documents but
// without building one: proposing a call needs only the names.
#include <boost/json/basic_parser_impl.hpp>

#include <functional>

#include "json/ignoring_handler.h"
#include "json/json_reader.h"

namespace mobrel::json {

namespace {

// Keeps each name as a view into the text where the parser hands it over from there, and
// copies it into `decoded` otherwise (escapes decoded, or handed over in parts).
class KeyCollector : public IgnoringHandler {
 public:
  KeyCollector(std::string_view text, std::vector<std::string_view>& keys, std::string& decoded)
      : text_(text), keys_(keys), decoded_(decoded) {}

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
    if (!in_part_ && inside_text(rest)) {
      keys_.emplace_back(rest.data(), rest.size());
      return true;
    }
    append_decoded(rest);
    keys_.emplace_back(decoded_.data() + part_start_, decoded_.size() - part_start_);
    in_part_ = false;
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
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  bool in_part_ = false;
  std::size_t part_start_ = 0;
};

}  // namespace

bool top_level_key_views(std::string_view text, std::vector<std::string_view>& keys,
                         std::string& decoded, std::size_t max_depth) {
  keys.clear();
  decoded.clear();
  boost::json::parse_options options;
  options.max_depth = max_depth;
  boost::json::basic_parser<KeyCollector> parser(options, text, keys, decoded);
  boost::json::error_code error;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), error);
  if (error || read != text.size() || !parser.done() || !parser.handler().root_is_object()) {
    keys.clear();
    return false;
  }
  return true;
}

std::vector<std::string> top_level_keys(std::string_view text, std::size_t max_depth) {
  std::vector<std::string_view> views;
  std::string decoded;
  top_level_key_views(text, views, decoded, max_depth);
  return {views.begin(), views.end()};
}

}  // namespace mobrel::json
