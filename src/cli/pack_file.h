// Finding a shipped policy pack ("baseline") by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mobrel::cli {

// The file of the pack: NAME.yaml in $MOBREL_PACKS, else in share/mobrel/policies beside the
// installed command (../share/mobrel/policies from its folder), else in the source tree's
// policies/ folder it was built from. A name holding '/' or ending in ".yaml" is a path.
// Nothing when no such file exists.
std::optional<std::string> find_pack(std::string_view name);

}  // namespace mobrel::cli
