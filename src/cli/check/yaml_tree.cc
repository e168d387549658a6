/*
 * Builds a tree of YAML nodes from the first document's events, then looks up keys in its
 * mappings. `read` walks the events once, adding a node for each scalar or collection start and
 * attaching it to the innermost open collection. Within a mapping, children alternate between key
 * and value. An alias reuses its anchor's node index, so one node can sit under several parents.
 * Any document that is cut short, empty, unbalanced or holding an unresolved alias gives nothing.
 */
#include "cli/check/yaml_tree.h"

#include <limits>

namespace mobrel::cli {
namespace {

// Marks events that start no node, and a mapping that has no key waiting for its value.
constexpr std::size_t kNoNode = std::numeric_limits<std::size_t>::max();

YamlPosition position_of(const detail::YamlEvent& event) {
  return YamlPosition{event.mark.line + 1, event.mark.column + 1};
}

}  // namespace

std::optional<YamlTree> YamlTree::read(std::string_view text) {
  detail::YamlEventSource source(text);
  std::optional<detail::YamlDocument> document = source.first_document();
  if (!document || document->cut_short || document->events.empty()) return std::nullopt;

  YamlTree tree;
  tree.document_ = std::move(*document);
  const std::vector<detail::YamlEvent>& events = tree.document_.events;
  // Node index of each event that starts a node, so that aliases resolve to their anchor.
  std::vector<std::size_t> node_at(events.size(), kNoNode);
  // Open collections, and for mappings the key waiting for its value.
  struct Open {
    std::size_t node;
    std::size_t pending_key;
  };
  std::vector<Open> open;
  // With nothing open, the child becomes the root. In a mapping, the first child is kept as the
  // pending key and the second pairs with it: key `a`, then value `b`, gives the entry (a, b).
  auto attach = [&](std::size_t child) {
    if (open.empty()) {
      tree.root_ = child;
      return;
    }
    Open& parent = open.back();
    YamlNode& collection = tree.nodes_[parent.node];
    if (collection.kind == YamlNode::Kind::Sequence) {
      collection.items.push_back(child);
    } else if (parent.pending_key == kNoNode) {
      parent.pending_key = child;
    } else {
      collection.entries.emplace_back(parent.pending_key, child);
      parent.pending_key = kNoNode;
    }
  };

  for (std::size_t i = 0; i < events.size(); ++i) {
    const detail::YamlEvent& event = events[i];
    switch (event.type) {
      case detail::YamlEventType::Alias:
        // An alias whose target event started no node cannot resolve, so the whole read fails.
        if (node_at[event.alias_target] == kNoNode) return std::nullopt;
        attach(node_at[event.alias_target]);
        break;
      case detail::YamlEventType::Scalar:
      case detail::YamlEventType::SequenceStart:
      case detail::YamlEventType::MappingStart: {
        YamlNode node;
        node.position = position_of(event);
        if (event.type == detail::YamlEventType::Scalar) {
          node.text = event.value;
          node.style = event.style;
        } else {
          node.kind = event.type == detail::YamlEventType::MappingStart ? YamlNode::Kind::Mapping
                                                                        : YamlNode::Kind::Sequence;
        }
        // The index is taken before the push, so it equals the new node's slot.
        node_at[i] = tree.nodes_.size();
        tree.nodes_.push_back(std::move(node));
        attach(node_at[i]);
        // Scalars are complete at once; collections stay open until their end event.
        if (event.type != detail::YamlEventType::Scalar) open.push_back({node_at[i], kNoNode});
        break;
      }
      case detail::YamlEventType::SequenceEnd:
      case detail::YamlEventType::MappingEnd:
        if (open.empty()) return std::nullopt;
        open.pop_back();
        break;
    }
  }
  if (!open.empty() || tree.nodes_.empty()) return std::nullopt;
  return tree;
}

const YamlNode* YamlTree::key_of(const YamlNode& mapping, std::string_view key) const {
  if (mapping.kind != YamlNode::Kind::Mapping) return nullptr;
  for (const auto& [key_node, value_node] : mapping.entries) {
    const YamlNode& candidate = nodes_[key_node];
    // On duplicate keys the first entry wins, and non-scalar keys never match.
    if (candidate.kind == YamlNode::Kind::Scalar && candidate.text == key) return &candidate;
  }
  return nullptr;
}

const YamlNode* YamlTree::value_of(const YamlNode& mapping, std::string_view key) const {
  if (mapping.kind != YamlNode::Kind::Mapping) return nullptr;
  for (const auto& [key_node, value_node] : mapping.entries) {
    const YamlNode& candidate = nodes_[key_node];
    if (candidate.kind == YamlNode::Kind::Scalar && candidate.text == key)
      return &nodes_[value_node];
  }
  return nullptr;
}

}  // namespace mobrel::cli
