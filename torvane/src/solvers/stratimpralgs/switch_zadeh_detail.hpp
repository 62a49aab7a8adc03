// The helpers that the fair rules (switch_zadeh.cpp) and their analysis
// (switch_zadeh_analysis.cpp) share: node lookups by description,
// bounds-checked reads and the texts of the messages. Internal to Switch_zadeh.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorlist.hpp"
#include "qorlib/src/data/qorstrings.hpp"
#include "torvane/src/paritygame/univsolve.hpp"
#include "torvane/src/solvers/stratimpralgs/switch_zadeh.hpp"

namespace Switch_zadeh::detail {

using Paritygame::nodeset;
using Qorexceptions::Failure;
using Qorexceptions::NotFound;
using Stratimpralgs::node_valuation;
using Stratimpralgs::node_valuation_ordering;
using Stratimpralgs::valuation_at;
using Univsolve::universal_solve_global;

inline const node_total_ordering by_position = Stratimpralgs::node_total_ordering_by_position;

using Qorstrings::str;

inline std::string lv(const std::string& letter, int level) { return letter + str(level); }

// The first node of every description, as the game's description lookup
// finds it.
class descs {
public:
  explicit descs(const paritygame& game) {
    for (node i = 0; i < game.size(); ++i)
      if (game[i].description) first_.emplace(*game[i].description, i);
  }
  // -1 when no node carries the text.
  node find(const std::string& t) const {
    const auto it = first_.find(t);
    return it == first_.end() ? -1 : it->second;
  }
  node get(const std::string& t) const {
    const node v = find(t);
    if (v < 0) throw NotFound();
    return v;
  }
  node get(const std::string& letter, int level) const { return get(lv(letter, level)); }

private:
  std::unordered_map<std::string, node> first_;
};

inline int at(const ivec& a, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= a.size()) Qorexceptions::index_out_of_bounds();
  return a[static_cast<std::size_t>(i)];
}

// A digit outside the array reads 0 (levels above the top, or below 0).
inline int bit(const ivec& a, int i) {
  return i < 0 || static_cast<std::size_t>(i) >= a.size() ? 0 : a[static_cast<std::size_t>(i)];
}

inline int choice(const strategy& s, node v) {
  if (v < 0 || static_cast<std::size_t>(v) >= s.size()) Qorexceptions::index_out_of_bounds("strategy");
  return s[static_cast<std::size_t>(v)];
}

inline const std::vector<int>& counts(const occurrence_record& occ, node v) {
  if (v < 0 || static_cast<std::size_t>(v) >= occ.size()) Qorexceptions::index_out_of_bounds("occurrence record");
  return occ[static_cast<std::size_t>(v)];
}

inline int sum(const std::vector<int>& a) {
  long long t = 0;
  for (int x : a) t += x;
  return static_cast<int>(t);
}

inline bool in_path(const game_valuation& v, node of, node x) {
  const path_set& p = valuation_at(v, of).path;
  return std::find(p.begin(), p.end(), x) != p.end();
}

// "[" digits ", " "]"
inline std::string format_digits(const ivec& a) {
  std::string out = "[";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += ", ";
    out += str(a[i]);
  }
  return out + "]";
}

inline std::string list_format(const std::vector<std::string>& items) {
  return Qorlist::custom_format([](const std::string& x) { return x; }, "[", "]", ", ", items);
}

// A node in the fair step's messages: its description, else its index.
inline std::string name(const paritygame& game, node v) {
  const Paritygame::shared_text& d = game.at(v).description;
  return d ? *d : str(v);
}

// A node's description where the analysis prints node sets.
inline const std::string& strict_desc(const paritygame& game, node v) {
  const Paritygame::shared_text& d = game.at(v).description;
  if (!d) throw NotFound();
  return *d;
}

// The decimal integer of a whole text, as the standard conversion reads it.
inline int int_of_string(const std::string& t) {
  std::size_t k = 0;
  bool neg = false;
  if (k < t.size() && (t[k] == '-' || t[k] == '+')) neg = t[k++] == '-';
  if (k == t.size()) throw Failure("int_of_string");
  long long x = 0;
  for (; k < t.size(); ++k) {
    if (t[k] < '0' || t[k] > '9') throw Failure("int_of_string");
    x = x * 10 + (t[k] - '0');
    if (x > 2147483648LL) throw Failure("int_of_string");
  }
  if (neg) x = -x;
  if (x > 2147483647LL) throw Failure("int_of_string");
  return static_cast<int>(x);
}

// A character as a character literal shows it.
inline std::string char_escaped(char c) {
  switch (c) {
    case '\\': return "\\\\";
    case '\'': return "\\'";
    case '\n': return "\\n";
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\b': return "\\b";
    default: break;
  }
  const unsigned char u = static_cast<unsigned char>(c);
  if (u < 32 || u > 126) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\%03u", static_cast<unsigned>(u));
    return buf;
  }
  return std::string(1, c);
}

} // namespace Switch_zadeh::detail
