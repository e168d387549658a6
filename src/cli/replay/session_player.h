// Plays session calls as a host makes them (mobrel/host_calls.h), so that every return code
// and text is the library's own, byte for byte.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "cli/replay/session_line.h"
#include "mobrel/engine.h"
#include "mobrel/host_calls.h"

namespace mobrel::cli {

// What one played line printed, and whether its expectation failed.
struct PlayedLine {
  std::string json;                     // the output line, without its line feed
  std::optional<std::string> mismatch;  // "expected deny, got allow", when an expect failed
  std::optional<Outcome> outcome;       // a proposed call's, unless it was rejected
  std::uint64_t event = 0;              // the proposed call's event id
};

class SessionPlayer {
 public:
  // A fresh engine, as mobrel_engine_new_with_options makes it of these options.
  explicit SessionPlayer(const EngineOptions& options = {})
      : engine_(Engine::from_options(InputMode::AllSession, options)) {}
  // Plays on an engine made elsewhere (one that writes a journal).
  explicit SessionPlayer(Engine engine) : engine_(std::move(engine)) {}
  SessionPlayer(const SessionPlayer&) = delete;
  SessionPlayer& operator=(const SessionPlayer&) = delete;

  // Loads a policy document before the session; the library's error text on failure.
  std::optional<std::string> load_policy(std::string_view yaml);

  // Makes the call of input line `line` and describes what the library answered.
  PlayedLine play(std::size_t line, const SessionCall& call);

  // The engine's event graph in the export format of `mobrel verify`.
  void export_graph(std::ostream& out) const;

  // For each call whose arguments the rules traced to earlier content, a line
  // {"entry":"arguments","id":N,"traced_arguments":[{"path","piece","source","label"}...]};
  // nothing when no rule traces arguments.
  std::string traced_argument_lines() const;

 private:
  Engine engine_;
  HostCalls calls_{engine_};
};

}  // namespace mobrel::cli
