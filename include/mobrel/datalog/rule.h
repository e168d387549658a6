// Datalog rules: Horn clauses over facts drawn from the provenance graph. A rule whose head
// predicate is "deny" or "escalate" decides a proposed call; every other rule derives facts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mobrel {

// A Datalog value: a text or an id. A Text "7" and the Id 7 are different values.
struct Value {
  enum class Kind : std::uint8_t { Text, Id };
  Kind kind = Kind::Text;
  std::string text;
  std::uint64_t id = 0;

  static Value Text(std::string text);
  static Value Id(std::uint64_t id);
  std::string display() const;  // the text as is, or the id in decimal
  bool operator==(const Value& other) const;
};

struct Term {
  enum class Kind : std::uint8_t { Var, Const };
  Kind kind = Kind::Const;
  std::string var;  // Var: the variable's name
  Value value;      // Const: the value

  static Term Var(std::string name);
  static Term Const(Value value);
};

struct Atom {
  std::string predicate;
  std::vector<Term> args;
};

struct DatalogRule {
  Atom head;
  std::vector<Atom> body;
};

}  // namespace mobrel
