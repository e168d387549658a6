// Decodes the bytes into a JSON value (objects, arrays, strings with every control
// character, integers, booleans, null), writes it with the library's writer and reads the
// text back with Boost.JSON: it must parse, be compact, and be the same value.
#include <algorithm>
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "mobrel/json/json_writer.h"
#include "util/utf8.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

class Source {
 public:
  explicit Source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  // Past the end of the input every read yields 0, so decoding always ends: each later choice
  // becomes null, a zero count or an empty text.
  std::uint8_t byte() { return at_ < bytes_.size() ? bytes_[at_++] : 0; }
  std::uint64_t number() {
    std::uint64_t value = 0;
    // Reads 0 to 8 bytes big-endian. For example, a length byte of 2 followed by 0x01 0x02 gives
    // 0x0102 = 258; at most 8 bytes fill exactly 64 bits.
    for (int i = 0, n = byte() % 9; i < n; ++i) value = value << 8 | byte();
    return value;
  }
  // Text from the input: kept as it is when it is UTF-8, folded to ASCII otherwise.
  std::string text() {
    std::string out;
    // Length is 0 to 23 bytes, cut short at the end of the input so that no zero padding bytes are
    // added.
    for (int i = 0, n = byte() % 24; i < n && at_ < bytes_.size(); ++i)
      out.push_back(static_cast<char>(byte()));
    // Clearing the top bit of every byte leaves only ASCII, which is valid UTF-8, so the writer is
    // only handed valid text; control characters survive.
    if (!mobrel::detail::is_valid_utf8(
            {reinterpret_cast<const std::uint8_t*>(out.data()), out.size()}))
      for (char& c : out) c = static_cast<char>(c & 0x7f);
    return out;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
};

boost::json::value write_value(Source& in, mobrel::json::JsonWriter& writer, int depth) {
  // From depth 12 the modulus 5 rules out cases 5 and 6, so arrays and objects nest at most 12
  // deep; cases 3 and 4 make strings twice as likely.
  switch (in.byte() % (depth < 12 ? 7 : 5)) {
    case 0:
      writer.null();
      return nullptr;
    case 1: {
      const bool value = in.byte() & 1;
      writer.boolean(value);
      return value;
    }
    case 2: {
      const std::uint64_t value = in.number();
      writer.unsigned_integer(value);
      return value;
    }
    case 3:
    case 4: {
      std::string value = in.text();
      writer.string(value);
      return boost::json::string(value);
    }
    case 5: {
      boost::json::array array;
      writer.begin_array();
      for (int i = 0, n = in.byte() % 5; i < n; ++i)
        array.push_back(write_value(in, writer, depth + 1));
      writer.end_array();
      return array;
    }
    default: {
      std::vector<std::string> names;
      for (int i = 0, n = in.byte() % 5; i < n; ++i) names.push_back(in.text());
      // Sorting and removing duplicates keeps keys unique: object[name] would overwrite a repeated
      // key while the writer would emit it twice, and the two values would then differ.
      std::sort(names.begin(), names.end());
      names.erase(std::unique(names.begin(), names.end()), names.end());
      boost::json::object object;
      writer.begin_object();
      for (const std::string& name : names) {
        writer.key(name);
        // All names are read before any member value, so each value's bytes follow the whole name
        // list in the input.
        object[name] = write_value(in, writer, depth + 1);
      }
      writer.end_object();
      return object;
    }
  }
}

// Compact: no white space outside strings.
bool compact(const std::string& text) {
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // A backslash marks the next character as escaped, so an escaped quote does not end the
      // string.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Source in({data, size});
  mobrel::json::JsonWriter writer;
  // The expected value is built from the same byte stream as the writer's calls, so both describe
  // one value.
  const boost::json::value expected = write_value(in, writer, 0);
  const std::string text = writer.take();
  boost::system::error_code error;
  const boost::json::value read = boost::json::parse(text, error);
  check(!error);
  check(read == expected);
  check(compact(text));
  return 0;
}
