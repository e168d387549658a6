// Generic YAML values as mapping keys. Every value read for `params` gets an id from the
// document's interner, built from its children's ids, so that two values get the same id
// exactly when they are the same key; a repeated key is then found by its id. Each value is
// interned once, as it is read, at a cost linear in its own size (its scalar text or its
// number of children), whatever the keys are and however deeply keys nest in keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mobrel/yaml/value.h"

namespace mobrel::detail {

// What interning has cost on the calling thread so far, for tests that bound it: bytes
// hashed, bytes compared, and comparisons made while ordering the entries of mappings.
struct YamlKeyWork {
  std::uint64_t hashed_bytes = 0;
  std::uint64_t compared_bytes = 0;
  std::uint64_t ordering_steps = 0;

  std::uint64_t total() const { return hashed_bytes + compared_bytes + ordering_steps; }
};
YamlKeyWork& yaml_key_work();

// Equal values (as mapping keys) get equal ids: mappings compare as sets of entries (YAML
// mappings are unordered), every not-a-number is one key (so that it can be found as a key
// at all), 0.0 and -0.0 are one key, and an integer never equals a floating-point number.
class YamlValueInterner {
 public:
  using Id = std::uint32_t;
  using Entry = std::pair<Id, Id>;  // key, value

  // A scalar value (null, boolean, number or text).
  Id scalar(const YamlValue& value);
  Id sequence(std::span<const Id> items);
  Id tagged(std::string_view tag, Id item);
  // The entries' keys are distinct (see `first_in_mapping`); their order does not matter.
  Id mapping(std::vector<Entry> entries);

  // A number for a mapping being read, distinct from every other mapping's.
  std::uint32_t new_mapping() { return ++mappings_; }
  // Whether the key is met for the first time in the mapping numbered `mapping`; marks it.
  bool first_in_mapping(std::uint32_t mapping, Id key);

 private:
  // Hashed under the process's random key: a document cannot choose shapes that collide.
  // Not noexcept, so that the table keeps each shape's hash instead of hashing it again.
  struct Hash {
    std::size_t operator()(const std::string& shape) const;
  };
  struct Equal {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  Id intern(std::string shape);

  std::unordered_map<std::string, Id, Hash, Equal> ids_;
  std::vector<std::uint32_t> last_mapping_of_key_;
  std::uint32_t mappings_ = 0;
};

}  // namespace mobrel::detail
