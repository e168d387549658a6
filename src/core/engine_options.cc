/*
 * Turns a JSON options text into EngineOptions, or into the error message for the first member it
 * refuses. parse_engine_options walks the top-level object and hands the 'journal' member to
 * parse_journal_options, which checks that nested object the same way. The first error goes back
 * unchanged to the caller, and nothing parsed before it is returned.
 */
#include "mobrel/engine_options.h"

#include "json/json_reader.h"

namespace mobrel {
namespace {

std::variant<JournalOptions, std::string> parse_journal_options(const boost::json::value& value) {
  constexpr std::string_view kShape =
      R"(option 'journal' must be an object {"path":"...","durability":"sync" or "flush"})";
  // A non-object value and a missing path both give the same shape message.
  if (!value.is_object()) return std::string(kShape);
  JournalOptions journal;
  bool has_path = false;
  for (const auto& member : value.get_object()) {
    const std::string_view name(member.key().data(), member.key().size());
    // An empty path, or one holding a NUL, is not accepted here. It falls to the later
    // path-or-durability branch and yields the shape error.
    if (name == "path" && member.value().is_string() && !member.value().get_string().empty() &&
        member.value().get_string().find('\0') == boost::json::string::npos) {
      journal.path = std::string(member.value().get_string());
      has_path = true;
    } else if (name == "durability" && member.value() == "sync") {
      journal.durability = Durability::Sync;
    } else if (name == "durability" && member.value() == "flush") {
      journal.durability = Durability::Flush;
    } else if (name == "checkpoint_every") {
      // A double such as 5.0 is refused, since it is neither uint64 nor int64.
      if (!member.value().is_uint64() &&
          !(member.value().is_int64() && member.value().get_int64() >= 0))
        return std::string(
            "option 'journal.checkpoint_every' must be a whole number of events (0: only when the "
            "engine is freed)");
      // The check above makes this conversion exact. For example, 5 stored as int64 becomes 5, and
      // -1 never gets here.
      journal.checkpoint_every = member.value().to_number<std::uint64_t>();
    } else if (name == "signing_key") {
      if (!member.value().is_string() || member.value().get_string().empty() ||
          member.value().get_string().find('\0') != boost::json::string::npos)
        return std::string("option 'journal.signing_key' must be the path of a key file");
      journal.signing_key = std::string(member.value().get_string());
    } else if (name == "path" || name == "durability") {
      return std::string(kShape);
    } else {
      return "unknown option 'journal." + std::string(name) + "'";
    }
  }
  // Other members alone are not enough. {"durability":"sync"} still fails here.
  if (!has_path) return std::string(kShape);
  return journal;
}

}  // namespace

std::variant<EngineOptions, std::string> parse_engine_options(std::string_view text) {
  EngineOptions options;
  // Only fully empty text skips the parser. Whitespace alone goes to the parser and fails.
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
    } else if (name == "journal") {
      auto journal = parse_journal_options(member.value());
      if (const std::string* error = std::get_if<std::string>(&journal)) return *error;
      options.journal = std::move(std::get<JournalOptions>(journal));
    } else {
      // Any unrecognised key ends parsing with an error that names it.
      return "unknown option '" + std::string(name) + "'";
    }
  }
  return options;
}

}  // namespace mobrel
