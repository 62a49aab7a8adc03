// Decomposed subformula tables as one line of text, in the notation of the
// worked examples: "root 1; nodes [Prop(true,0), Var(0), ...]; props
// [(p,(0,-1))]; vars [(X,(false,1,true,3))]", with the further arrays of the
// logics that have them (labels, links, programs, atoms).
#pragma once

#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace formula_tables {

template <class T>
void put(std::ostringstream& o, const T& x) {
  // A stream would print a bool as 1 or 0 by default, while the notation spells it out.
  if constexpr (std::is_same_v<T, bool>) o << (x ? "true" : "false");
  else o << x;
}

template <class Tuple>
void put_fields(std::ostringstream& o, const Tuple& t) {
  bool first = true;
  // The comma fold runs left to right, so first is cleared after the first field and each later
  // one gets a comma before it. An empty tuple prints nothing.
  std::apply(
      [&](const auto&... x) {
        ((o << (first ? "" : ","), put(o, x), first = false), ...);
      },
      t);
}

// names: the alternatives' names in declaration order.
template <class V>
std::string node_text(const V& n, const std::vector<std::string>& names) {
  std::ostringstream o;
  // The lookup is unchecked: names needs an entry for the index of each alternative that occurs,
  // in the variant's order.
  o << names[n.index()] << "(";
  std::visit([&o](const auto& alt) { put_fields(o, alt.fields()); }, n);
  o << ")";
  return o.str();
}

template <class V>
std::string nodes_text(const std::vector<V>& nodes, const std::vector<std::string>& names) {
  std::string s = "[";
  for (std::size_t i = 0; i < nodes.size(); ++i) s += (i ? ", " : "") + node_text(nodes[i], names);
  return s + "]";
}

// D must have root, nodes and propositions. The other sections are chosen at compile time by
// whether the member exists, not by its content, so an empty links array still prints "links []".
template <class D>
std::string table_text(const D& d, const std::vector<std::string>& names,
                       const std::vector<std::string>& program_names = {}) {
  std::ostringstream o;
  o << "root " << d.root << "; nodes " << nodes_text(d.nodes, names);
  if constexpr (requires { d.links; }) {
    o << "; links [";
    for (std::size_t i = 0; i < d.links.size(); ++i) {
      o << (i ? ", " : "") << "[";
      for (std::size_t j = 0; j < d.links[i].size(); ++j) o << (j ? "," : "") << d.links[i][j];
      o << "]";
    }
    o << "]";
  }
  // The default empty program_names is enough while programs is empty; any entry there needs its
  // name supplied.
  if constexpr (requires { d.programs; }) o << "; programs " << nodes_text(d.programs, program_names);
  o << "; props [";
  for (std::size_t i = 0; i < d.propositions.size(); ++i) {
    const auto& p = d.propositions[i];
    o << (i ? ", " : "") << "(" << p.name << ",(" << p.positive << "," << p.negative << "))";
  }
  o << "]";
  if constexpr (requires { d.variables; }) {
    o << "; vars [";
    for (std::size_t i = 0; i < d.variables.size(); ++i) {
      const auto& v = d.variables[i];
      // These flags are streamed directly rather than through put, hence the explicit words. The
      // order is is_nu, priority, guarded, body.
      o << (i ? ", " : "") << "(" << v.name << ",(" << (v.is_nu ? "true" : "false") << "," << v.priority << ","
        << (v.guarded ? "true" : "false") << "," << v.body << "))";
    }
    o << "]";
  }
  if constexpr (requires { d.labels; }) {
    o << "; labels [";
    for (std::size_t i = 0; i < d.labels.size(); ++i) o << (i ? ", " : "") << d.labels[i];
    o << "]";
  }
  if constexpr (requires { d.atoms; }) {
    o << "; atoms [";
    for (std::size_t i = 0; i < d.atoms.size(); ++i) o << (i ? ", " : "") << d.atoms[i];
    o << "]";
  }
  return o.str();
}

// The failure text of fn, or "no failure".
template <class Fn>
std::string failure_text(Fn&& fn) {
  // Only exceptions derived from std::exception become text; anything else thrown by fn passes to
  // the caller. The message is copied into the returned string before the exception is destroyed.
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no failure";
}

} // namespace formula_tables
