/*
 * Keeps tool entries by name: insert replaces any entry of the same name, find points into the map
 * or gives null, and get copies the entry or returns a default one.
 */
#include "mobrel/policy/registry.h"

#include <utility>

namespace mobrel {

void ToolRegistry::insert(std::string name, ToolEntry entry) {
  entries_.insert_or_assign(std::move(name), std::move(entry));
}

bool ToolRegistry::contains(std::string_view name) const {
  return entries_.find(name) != entries_.end();
}

const ToolEntry* ToolRegistry::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

ToolEntry ToolRegistry::get(std::string_view name) const {
  auto found = entries_.find(name);
  if (found == entries_.end()) return ToolEntry{};
  return found->second;
}

}  // namespace mobrel
