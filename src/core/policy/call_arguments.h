// The parameters of one proposed call, read when a rule first asks about them: calls whose
// rules test no arguments never parse them.
#pragma once

#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mobrel/policy/arguments.h"
#include "mobrel/policy/evaluator.h"

namespace mobrel::detail {

class CallArguments {
 public:
  explicit CallArguments(std::string_view params) : params_(params) {}

  // Whether every test of every condition holds. A path that reaches no value (the member is
  // missing or null, an array is empty, a step meets something other than an object, or the
  // parameters are not a JSON object) leaves its tests holding: a call cannot escape a rule
  // by leaving a value out.
  bool hold(const std::vector<ArgumentCondition>& conditions);

  // Calls `visit(path, text)` for each string in the parameters, nested ones included, in
  // document order, with its concrete path ("to[1]", "payment.iban"); stops when it returns
  // false.
  void for_each_string(const std::function<bool(std::string_view, std::string_view)>& visit);

 private:
  const boost::json::value* root();

  std::string_view params_;
  bool parsed_ = false;
  std::optional<boost::json::value> document_;
};

// The facts of a call known from its parameters alone: the argument conditions are
// answered, and no argument is traced to any content.
class ArgumentsOfParams : public CallArgumentFacts {
 public:
  explicit ArgumentsOfParams(CallArguments& arguments) : arguments_(arguments) {}
  bool conditions_hold(const std::vector<ArgumentCondition>& conditions) override {
    return arguments_.hold(conditions);
  }
  std::optional<std::string> traced_argument(const std::vector<std::string>&) override {
    return std::nullopt;
  }

 private:
  CallArguments& arguments_;
};

// Whether one test holds for one value (the rules for each type are in docs/policies.md).
bool test_holds(const ArgumentTest& test, const boost::json::value& value);

}  // namespace mobrel::detail
