// Member names of a top-level object, read by the same parser as whole documents but
// without building one: proposing a call needs only the names.
#include <boost/json/basic_parser_impl.hpp>

#include "json/ignoring_handler.h"
#include "json/json_reader.h"

namespace mobrel::json {

namespace {

class KeyCollector : public IgnoringHandler {
 public:
  explicit KeyCollector(std::vector<std::string>& keys) : keys_(keys) {}

  bool on_array_begin(error_code&) { return enter(false); }
  bool on_array_end(std::size_t, error_code&) { return leave(); }
  bool on_object_begin(error_code&) { return enter(true); }
  bool on_object_end(std::size_t, error_code&) { return leave(); }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    if (depth_ == 1) key_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view rest, std::size_t, error_code&) {
    if (depth_ == 1) {
      key_.append(rest.data(), rest.size());
      keys_.push_back(std::move(key_));
      key_.clear();
    }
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

  std::vector<std::string>& keys_;
  std::size_t depth_ = 0;
  bool root_is_object_ = false;
  std::string key_;
};

}  // namespace

std::vector<std::string> top_level_keys(std::string_view text, std::size_t max_depth) {
  std::vector<std::string> keys;
  boost::json::parse_options options;
  options.max_depth = max_depth;
  boost::json::basic_parser<KeyCollector> parser(options, keys);
  boost::json::error_code error;
  const std::size_t read = parser.write_some(false, text.data(), text.size(), error);
  if (error || read != text.size() || !parser.done() || !parser.handler().root_is_object())
    keys.clear();
  return keys;
}

}  // namespace mobrel::json
