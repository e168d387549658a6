// Suggestions for misspelt names.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace mobrel::cli {

// The Levenshtein distance between two byte strings (insertions, deletions, substitutions).
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate closest to `word`, when it is close enough to be a likely misspelling: at
// most two edits, and fewer edits than half the longer word's length. The first of equally
// close candidates wins.
std::optional<std::string_view> nearest(std::string_view word,
                                        std::span<const std::string_view> candidates);

}  // namespace mobrel::cli
