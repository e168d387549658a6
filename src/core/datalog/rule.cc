/*
 * Each factory builds a tagged object by setting the kind and only the matching field. Value
 * displays and compares by that kind, so its other field is ignored.
 */
#include "mobrel/datalog/rule.h"

#include <utility>

namespace mobrel {

Value Value::Text(std::string text) {
  Value value;
  value.kind = Kind::Text;
  value.text = std::move(text);
  return value;
}

Value Value::Id(std::uint64_t id) {
  Value value;
  value.kind = Kind::Id;
  value.id = id;
  return value;
}

// Text values display as their text, and other kinds display their id in decimal, e.g. id 42 gives
// "42".
std::string Value::display() const { return kind == Kind::Text ? text : std::to_string(id); }

// Values of different kinds are never equal, even when a text reads as an id's digits.
bool Value::operator==(const Value& other) const {
  if (kind != other.kind) return false;
  return kind == Kind::Text ? text == other.text : id == other.id;
}

Term Term::Var(std::string name) {
  Term term;
  term.kind = Kind::Var;
  term.var = std::move(name);
  return term;
}

Term Term::Const(Value value) {
  Term term;
  term.kind = Kind::Const;
  term.value = std::move(value);
  return term;
}

}  // namespace mobrel
