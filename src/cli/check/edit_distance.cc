/*
 * Computes the byte-level Levenshtein distance with one rolling row of the table, and uses it to
 * pick the likely intended spelling of an unknown name from a list of candidates. A candidate is
 * suggested only when it is within two edits.
 */
#include "cli/check/edit_distance.h"

#include <algorithm>
#include <vector>

namespace mobrel::cli {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // One row of the classic table at a time.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // diagonal carries the previous row's value at j-1, the cost of the two prefixes without their
    // current characters; it is saved before row[j] is overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::optional<std::string_view> nearest(std::string_view word,
                                        std::span<const std::string_view> candidates) {
  constexpr std::size_t kMostEdits = 2;
  std::optional<std::string_view> best;
  // Starts one above the limit so that only candidates at two edits or fewer can win; the strict
  // comparison below keeps the first of equally close candidates.
  std::size_t best_distance = kMostEdits + 1;
  for (std::string_view candidate : candidates) {
    // Words far apart in length cannot be close; spares the table for long keys.
    const std::size_t longer = std::max(word.size(), candidate.size());
    const std::size_t shorter = std::min(word.size(), candidate.size());
    if (longer - shorter > kMostEdits) continue;
    const std::size_t distance = edit_distance(word, candidate);
    // The second test turns away short words: "ab" against "xy" is two edits, but 2*2 is not below
    // 2, so nothing is suggested.
    if (distance < best_distance && distance * 2 < longer) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace mobrel::cli
