// Paritygame: the text and graph forms of games, solutions and strategies.
#include "torvane/src/paritygame/paritygame.hpp"

#include <cerrno>
#include <fstream>
#include <iostream>

#include "torvane/src/paritygame/paritygame_internal.hpp"

namespace Paritygame {

// ---------------------------------------------------------------------------
// Text and debug output

namespace {

// A slot needs both a priority and an owner of 0 or 1 to be written. Others are skipped without
// renumbering, so node numbers in the output may have gaps.
bool written_slot(const node_slot& s) { return s.priority >= 0 && (s.owner == 0 || s.owner == 1); }

// Node 3 with priority 5, owner 0, successors 1 and 4 and description a gives: 3 5 0 1,4 "a"; and
// a newline. A null or empty description drops the quotes along with the space before them.
void append_node_line(std::string& out, node i, const node_slot& s) {
  append_int(out, i);
  out += ' ';
  append_int(out, s.priority);
  out += ' ';
  append_int(out, s.owner);
  out += ' ';
  bool first = true;
  for (node w : s.successors) {
    if (!first) out += ',';
    first = false;
    append_int(out, w);
  }
  if (s.description && !s.description->empty()) {
    out += " \"";
    out += *s.description;
    out += '"';
  }
  out += ";\n";
}

// The number is the highest index, not the count: 5 nodes give 4, and none give -1. The cast to a
// signed type comes before the subtraction, so zero does not wrap round.
std::string header(const char* word, std::size_t n) {
  std::string h = word;
  append_int(h, static_cast<long long>(n) - 1);
  h += ";\n";
  return h;
}

} // namespace

std::string game_to_string(const paritygame& g) {
  std::string out = header("parity ", static_cast<std::size_t>(g.size()));
  for (node i = 0; i < g.size(); ++i)
    if (written_slot(g[i])) append_node_line(out, i, g[i]);
  return out;
}

// Produces the text of game_to_string, but flushes after each node so that a reader sees complete
// lines as they come.
void print_game(const paritygame& g) {
  std::cout << header("parity ", static_cast<std::size_t>(g.size()));
  std::string line;
  for (node i = 0; i < g.size(); ++i) {
    if (!written_slot(g[i])) continue;
    line.clear();
    append_node_line(line, i, g[i]);
    std::cout << line;
    std::cout.flush();
  }
}

void print_solution_strategy_parsable(const solution& sol, const strategy& str) {
  std::cout << header("paritysol ", sol.size());
  std::string line;
  for (std::size_t i = 0; i < sol.size(); ++i) {
    if (sol[i] < 0) continue;
    // The strategy must cover each node that has a winner, even one without a choice. A shorter
    // one fails here, after the lines before it have been printed.
    if (i >= str.size()) index_out_of_bounds();
    line.clear();
    append_int(line, static_cast<long long>(i));
    line += ' ';
    append_int(line, sol[i]);
    if (str[i] >= 0) {
      line += ' ';
      append_int(line, str[i]);
    }
    line += ";\n";
    std::cout << line;
    std::cout.flush();
  }
}

void to_dotty(const paritygame& g, const solution& sol, const strategy& str, std::ostream& out) {
  std::string buf = "digraph G {\n";
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    if (!written_slot(s)) continue;
    const std::size_t ui = static_cast<std::size_t>(i);
    // Nodes past the end of sol are drawn like undecided ones, in black.
    const int win = ui < sol.size() ? sol[ui] : -1;
    const char* colour = win == 0 ? "green" : (win == 1 ? "red" : "black");
    buf += "N";
    append_int(buf, i);
    buf += " [ shape=\"";
    buf += s.owner == 0 ? "diamond" : "box";
    buf += "\", label=\"";
    if (s.description) {
      buf += *s.description;
      buf += ": ";
    }
    append_int(buf, s.priority);
    buf += "\", color=\"";
    buf += colour;
    buf += "\" ];\n";
    // When the owner loses, each of its moves stays in the winner's region, so all its edges take
    // the winner's colour. With owner 1 and winner 0, 1 == 1 - 0 holds and the edges are green; an
    // undecided -1 gives 2, which matches no owner.
    const bool owner_loses = ui < sol.size() && static_cast<long long>(s.owner) == 1LL - sol[ui];
    for (node j : s.successors) {
      const bool chosen = ui < sol.size() && ui < str.size() && str[ui] == j;
      buf += "N";
      append_int(buf, i);
      buf += " -> N";
      append_int(buf, j);
      buf += " [ color=\"";
      buf += owner_loses || chosen ? colour : "black";
      buf += "\" ];\n";
    }
    // Output is handed over in pieces of a little more than 64 KiB, which bounds the buffer on
    // large games.
    if (buf.size() > (1u << 16)) {
      out << buf;
      buf.clear();
    }
  }
  buf += "}\n";
  out << buf;
  if (!out) throw Qorexceptions::Failure("to_dotty: write error");
}

void to_dotty_file(const paritygame& g, const solution& sol, const strategy& str, const std::string& file) {
  std::ofstream out(file, std::ios::out | std::ios::trunc);
  // errno is read directly after the failed open, before another call can change it.
  if (!out) throw Qorexceptions::Failure(file + ": " + std::strerror(errno));
  to_dotty(g, sol, str, out);
  out.close();
}

namespace {
// Only -1 becomes an underscore; other negative values are printed as numbers. With "->" as
// separator, the values 2, -1 give [0->2,1->_].
std::string format_array(const std::vector<int>& a, const char* sep) {
  std::string out = "[";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += ',';
    append_int(out, static_cast<long long>(i));
    out += sep;
    if (a[i] == -1)
      out += '_';
    else
      append_int(out, a[i]);
  }
  out += ']';
  return out;
}
} // namespace

std::string format_strategy(const strategy& str) { return format_array(str, "->"); }
std::string format_solution(const solution& sol) { return format_array(sol, ":"); }

std::string format_game(const paritygame& g) {
  std::string out = "[";
  bool first = true;
  for (node i = 0; i < g.size(); ++i) {
    const node_slot& s = g[i];
    // Only priority -1 is left out here, so unlike in game_to_string a slot with a priority but no
    // valid owner is still shown.
    if (s.priority == -1) continue;
    if (!first) out += ';';
    first = false;
    append_int(out, i);
    out += ':';
    append_int(out, s.priority);
    out += ',';
    append_int(out, s.owner);
    out += ",{";
    bool f2 = true;
    for (node w : s.successors) {
      if (!f2) out += ',';
      f2 = false;
      append_int(out, w);
    }
    out += '}';
  }
  out += ']';
  return out;
}

} // namespace Paritygame
