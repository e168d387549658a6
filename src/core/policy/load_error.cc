// The text form of a LoadError, as the engine hands it to the host.
#include <string>

#include "mobrel/policy/loader.h"

namespace mobrel {

std::string LoadError::to_string() const {
  if (variant == Variant::Io) return "Io(" + io_description + ")";
  return "Parse(" + yaml.to_string() + ")";
}

}  // namespace mobrel
