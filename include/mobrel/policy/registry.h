// The tools the host has declared, with their risk levels and categories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "mobrel/policy/types.h"

namespace mobrel {

struct ToolEntry {
  RiskLevel risk = RiskLevel::Medium;
  std::optional<std::string> category;
  // The tool's output is third-party text (a web page, a received message): its recorded
  // results carry "external" and count as external content for argument provenance.
  bool external_output = false;
};

// Hashes tool names for the maps keyed by them: they are looked up on every proposed call by
// a name the host passes as a view, hashed and found without building a string.
struct ToolNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const {
    return std::hash<std::string_view>{}(name);
  }
};

class ToolRegistry {
 public:
  // Stores the entry under the name, replacing any earlier entry of that name as a whole.
  void insert(std::string name, ToolEntry entry);
  bool contains(std::string_view name) const;
  // An independent copy of the entry; risk medium and no category for unknown names.
  ToolEntry get(std::string_view name) const;
  // The stored entry, or null for unknown names; valid until the next insert.
  const ToolEntry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::unordered_map<std::string, ToolEntry, ToolNameHash, std::equal_to<>> entries_;
};

}  // namespace mobrel
