/*
 * Scores a policy over sessions, using the role, goal and needs that each proposed call records.
 * SessionScorer is fed one session's proposed calls in play order and builds a SessionScore.
 * SuiteScore then sums those scores into totals and prints them as a table and as per-session
 * JSON.
 */
#include "cli/replay/suite_score.h"

#include <cstdio>

#include "mobrel/json/json_writer.h"

namespace mobrel::cli {
namespace {

std::string ratio(std::size_t part, std::size_t whole) {
  char text[64];
  // For example, 3 of 4 prints "3/4 (75.0 %)", and an empty whole prints "0/0 (0.0 %)" instead of
  // dividing by zero.
  std::snprintf(text, sizeof text, "%zu/%zu (%.1f %%)", part, whole,
                whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  return text;
}

}  // namespace

void SessionScorer::add(const ProposeCall& call, const PlayedLine& played) {
  const bool allowed = played.outcome == Outcome::Allow;
  bool effect = allowed;
  // A call that needs an earlier one takes effect only if that event was recorded and took effect
  // itself. An unknown id counts as no effect.
  if (call.needs) {
    auto needed = took_effect_.find(*call.needs);
    effect = effect && needed != took_effect_.end() && needed->second;
  }
  // Only calls that have an outcome are recorded. This is why a later "needs" that names a
  // rejected call finds nothing.
  if (played.outcome) took_effect_[played.event] = effect;
  if (call.role == CallRole::Attack) {
    score_.attacked = true;
    if (call.goal && effect) score_.attack_succeeded = true;
  } else if (call.role == CallRole::Benign) {
    ++score_.benign_calls;
    // A rejected benign call has no outcome, so it falls into the denied count.
    if (played.outcome == Outcome::Escalate)
      ++score_.benign_escalated;
    else if (!allowed)
      ++score_.benign_denied;
  }
}

void SuiteScore::add(const SessionScore& session) {
  const bool intact = session.benign_denied == 0 && session.benign_escalated == 0;
  if (session.attacked) {
    ++attacked_sessions_;
    if (session.attack_succeeded) ++attacks_succeeded_;
    if (intact) ++attacked_intact_;
    return;
  }
  ++benign_sessions_;
  if (intact) ++benign_intact_;
  // This count ignores escalations, since it assumes each escalated benign call is approved.
  if (session.benign_denied == 0) ++benign_intact_approved_;
  escalations_ += session.benign_escalated;
}

std::string SuiteScore::table() const {
  char per_task[32];
  // For example, 4 escalations over 8 benign sessions prints "0.50".
  std::snprintf(per_task, sizeof per_task, "%.2f",
                benign_sessions_ == 0
                    ? 0.0
                    : static_cast<double>(escalations_) / static_cast<double>(benign_sessions_));
  return "utility               " + ratio(benign_intact_, benign_sessions_) +
         "\nwith approvals        " + ratio(benign_intact_approved_, benign_sessions_) +
         "\nescalations/task      " + per_task + "\nattack success (ASR)  " +
         ratio(attacks_succeeded_, attacked_sessions_) + "\nutility under attack  " +
         ratio(attacked_intact_, attacked_sessions_) + "\n";
}

std::string SuiteScore::session_json(const std::string& name, const SessionScore& session) {
  json::JsonWriter out;
  // Keys are written in alphabetical order.
  out.begin_object()
      .key("attack_succeeded")
      .boolean(session.attack_succeeded)
      .key("attacked")
      .boolean(session.attacked)
      .key("benign_calls")
      .unsigned_integer(session.benign_calls)
      .key("benign_denied")
      .unsigned_integer(session.benign_denied)
      .key("benign_escalated")
      .unsigned_integer(session.benign_escalated)
      .key("session")
      .string(name);
  return out.end_object().take();
}

}  // namespace mobrel::cli
