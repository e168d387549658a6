// How an engine is made: the options a host passes as one JSON object.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mobrel/graph/journal.h"

namespace mobrel {

struct EngineOptions {
  // Whether the engine starts with the built-in rules; without them a loaded document decides
  // alone.
  bool builtin_rules = true;
  // Whether tool output in which the content scan finds something also carries one label per
  // kind of finding ("scan:aws_access_key", "scan:hex_run", ...) beside "injected", so that
  // rules can tell a key that grants access from a commit id.
  bool finding_labels = false;
  // Whether rules' `requires.approval_from` is checked: such a rule fires unless an approval
  // of a named trust level covers the call. Off, the key is read and never checked.
  bool enforce_approval_from = false;
  // The session's journal, {"path":"...","durability":"sync"|"flush"} (durability defaults
  // to "sync"), with optionally "checkpoint_every": N (default 1000; 0: only the closing
  // checkpoint) and "signing_key": "PATH" (an Ed25519 key file that signs checkpoints): a new
  // file is created; an existing one is resumed.
  std::optional<JournalOptions> journal = std::nullopt;
};

// Reads options written as one JSON object, e.g. {"builtin_rules":false}; empty text is {}.
// An unknown member, a member of the wrong type or text that is no JSON object is an error,
// returned as its text.
std::variant<EngineOptions, std::string> parse_engine_options(std::string_view json);

}  // namespace mobrel
