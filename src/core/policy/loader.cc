/*
 * Turns policy YAML bytes into a list of rules or a parse error. parse_policy_yaml empties the
 * caller's optional position record, hands the bytes to read_policy, and empties the record again
 * on failure, so positions never describe a rejected document. read_policy reads rules from the
 * first YAML document only, then still rejects a stream that was cut short or that holds further
 * documents.
 */
#include "mobrel/policy/loader.h"

#include <optional>
#include <utility>
#include <variant>

#include "policy/policy_reader.h"
#include "yaml/events.h"
#include "yaml/messages.h"
#include "yaml/reader.h"

namespace mobrel {
namespace {

LoadError parse_error(YamlError error) {
  LoadError load_error;
  load_error.variant = LoadError::Variant::Parse;
  load_error.yaml = std::move(error);
  return load_error;
}

LoadError parse_error(std::string message) {
  return parse_error(YamlError{YamlMessageError{std::move(message), std::nullopt}});
}

LoadResult read_policy(std::string_view bytes, PolicyPositions* positions) {
  detail::YamlEventSource source(bytes);
  std::optional<detail::YamlDocument> document = source.first_document();
  // Input with no document at all is reported as an end-of-input parse error.
  if (!document) return parse_error(std::string(detail::kEndOfInputMessage));

  std::vector<PolicyRule> rules;
  detail::NodeReader reader(*document);
  if (!detail::read_policy_document(reader, rules, positions))
    return parse_error(reader.take_fault());
  // The rules were read from the events before the fault that cut the document short;
  // the fault still fails the load.
  if (document->cut_short) return parse_error(*document->cut_short);
  if (source.has_more_documents())
    return parse_error(std::string(detail::kMoreThanOneDocumentMessage));
  return rules;
}

}  // namespace

LoadResult parse_policy_yaml(std::string_view bytes, PolicyPositions* positions) {
  if (positions != nullptr) *positions = {};
  LoadResult result = read_policy(bytes, positions);
  if (positions != nullptr && std::holds_alternative<LoadError>(result)) *positions = {};
  return result;
}

}  // namespace mobrel
