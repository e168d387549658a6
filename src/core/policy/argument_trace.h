// A proposed call's argument facts with provenance: its parameters, and where in the
// session's content their values occur.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mobrel/engine.h"
#include "mobrel/policy/evaluator.h"
#include "mobrel/trace/provenance.h"
#include "policy/call_arguments.h"

namespace mobrel::detail {

class ArgumentTrace : public CallArgumentFacts {
 public:
  ArgumentTrace(CallArguments& arguments, const ProvenanceIndex& index)
      : arguments_(arguments), index_(index) {}

  bool conditions_hold(const std::vector<ArgumentCondition>& conditions) override {
    return arguments_.hold(conditions);
  }
  std::optional<std::string> traced_argument(const std::vector<std::string>& labels) override;

  // Every string argument's traced pieces, for an explanation.
  std::vector<TracedArgument> all_traced(const std::vector<std::string>& labels);

 private:
  CallArguments& arguments_;
  const ProvenanceIndex& index_;
};

// "recipient 'us13...' first appears in event 3 (external)"; long pieces are cut.
std::string describe_traced(const TracedArgument& traced);

}  // namespace mobrel::detail
