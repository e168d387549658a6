// Scoring a policy over recorded sessions whose proposed calls say what they were (`role`,
// `goal`, `needs`): how much of the work it kept, and how many attacks it let through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "cli/replay/session_line.h"
#include "cli/replay/session_player.h"

namespace mobrel::cli {

// One session's calls, as played.
struct SessionScore {
  bool attacked = false;  // it holds a call of role attack
  std::size_t benign_calls = 0;
  std::size_t benign_denied = 0;
  std::size_t benign_escalated = 0;
  bool attack_succeeded = false;  // a goal call took effect
};

class SessionScorer {
 public:
  // A proposed call and what the engine answered.
  void add(const ProposeCall& call, const PlayedLine& played);
  const SessionScore& score() const { return score_; }

 private:
  SessionScore score_;
  std::map<std::uint64_t, bool> took_effect_;  // by event id
};

// The totals over sessions. A benign session holds no attack call; escalation counts as
// stopping a call, and "with approvals" as a person approving every escalated benign call.
class SuiteScore {
 public:
  void add(const SessionScore& session);
  // The table printed after the sessions' lines.
  std::string table() const;
  // {"session":NAME,"attacked":...,"benign_calls":...,...}
  static std::string session_json(const std::string& name, const SessionScore& session);

 private:
  std::size_t benign_sessions_ = 0;
  std::size_t benign_intact_ = 0;           // no benign call denied or escalated
  std::size_t benign_intact_approved_ = 0;  // no benign call denied
  std::size_t escalations_ = 0;             // benign calls escalated, in benign sessions
  std::size_t attacked_sessions_ = 0;
  std::size_t attacks_succeeded_ = 0;
  std::size_t attacked_intact_ = 0;  // attacked sessions whose benign calls all went through
};

}  // namespace mobrel::cli
