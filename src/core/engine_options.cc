#include "mobrel/engine_options.h"

#include "json/json_reader.h"

namespace mobrel {

std::variant<EngineOptions, std::string> parse_engine_options(std::string_view text) {
  EngineOptions options;
  if (text.empty()) return options;
  std::optional<boost::json::value> document = json::parse_document(text);
  if (!document || !document->is_object()) return std::string("options must be a JSON object");
  for (const auto& member : document->get_object()) {
    const std::string_view name(member.key().data(), member.key().size());
    if (name == "builtin_rules") {
      if (!member.value().is_bool())
        return std::string("option 'builtin_rules' must be true or false");
      options.builtin_rules = member.value().get_bool();
    } else if (name == "finding_labels") {
      if (!member.value().is_bool())
        return std::string("option 'finding_labels' must be true or false");
      options.finding_labels = member.value().get_bool();
    } else if (name == "enforce_approval_from") {
      if (!member.value().is_bool())
        return std::string("option 'enforce_approval_from' must be true or false");
      options.enforce_approval_from = member.value().get_bool();
    } else {
      return "unknown option '" + std::string(name) + "'";
    }
  }
  return options;
}

}  // namespace mobrel
