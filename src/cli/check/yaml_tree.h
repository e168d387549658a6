// A policy document's YAML as a tree of nodes with their positions, for the checks that
// point at keys and values. Aliases are references to the anchored node, never copies, so
// the tree costs one node per node event whatever the aliases repeat.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "mobrel/yaml/error.h"
#include "yaml/events.h"

namespace mobrel::cli {

struct YamlNode {
  enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };
  Kind kind = Kind::Scalar;
  YamlPosition position;  // counted from 1
  std::string_view text;  // Scalar: its text
  detail::ScalarStyle style = detail::ScalarStyle::Plain;
  std::vector<std::size_t> items;                            // Sequence: node indices
  std::vector<std::pair<std::size_t, std::size_t>> entries;  // Mapping: (key, value) indices
};

class YamlTree {
 public:
  // Nodes point into the tree's own event texts: moving keeps them valid, copying would not.
  YamlTree(YamlTree&&) = default;
  YamlTree& operator=(YamlTree&&) = default;
  YamlTree(const YamlTree&) = delete;
  YamlTree& operator=(const YamlTree&) = delete;

  // The first document of the text; nothing when the text holds no document or the events
  // stop short (a document the loader accepted always has a complete tree).
  static std::optional<YamlTree> read(std::string_view text);

  const YamlNode& root() const { return nodes_[root_]; }
  const YamlNode& node(std::size_t index) const { return nodes_[index]; }

  // The value of the mapping's entry whose key is the scalar `key`; null when there is
  // none or `mapping` is not a mapping.
  const YamlNode* value_of(const YamlNode& mapping, std::string_view key) const;
  // The key node of that entry.
  const YamlNode* key_of(const YamlNode& mapping, std::string_view key) const;

 private:
  YamlTree() = default;

  detail::YamlDocument document_;  // owns the scalar texts the nodes point into
  std::vector<YamlNode> nodes_;
  std::size_t root_ = 0;
};

}  // namespace mobrel::cli
