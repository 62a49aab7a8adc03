#include "qorlib/src/automata/qorgames.hpp"

#include <charconv>

namespace Qorgames {

namespace detail {

void unknown_number() { Qorexceptions::index_out_of_bounds("DynArray.get"); }

} // namespace detail

explicit_initpg build_explicit_initpg(const initpg<int>& g, const std::function<void(int)>& node_callback) {
  explicit_initpg result;
  result.initial = g.initial;
  explicit_pg& nodes = result.game;

  // The numbers themselves are the queue: explore 0, 1, ... up to the largest
  // number seen. The successor lists are kept for the construction below; a
  // numbered game would answer the second request from its memo anyway.
  int largest = 0;
  for (int i = 0; i <= largest; ++i) {
    if (node_callback) node_callback(i);
    std::vector<int> succ = g.delta(i);
    for (int t : succ) {
      if (t < 0) throw Qorexceptions::InvalidArgument("build_explicit_initpg: negative node number " + std::to_string(t));
      if (t > largest) largest = t;
    }
    nodes.emplace_back();
    nodes.back().successors = std::move(succ);
    if (i == INT_MAX) break;
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const int v = static_cast<int>(i);  // i <= largest, an int
    explicit_pg_node& n = nodes[i];
    n.label = g.format(v);
    n.owner = g.player(v) ? 0 : 1;
    n.priority = g.omega(v);
  }
  return result;
}

// ---------------------------------------------------------------------------
// Writers

output_buffer::output_buffer(const text_output& out) : out_(out) { buf_.reserve(flush_size + 4096); }

output_buffer::~output_buffer() = default;

void output_buffer::put_int(std::int64_t v) {
  char tmp[24];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf_.append(tmp, res.ptr);
}

void output_buffer::flush() {
  if (buf_.empty()) return;
  out_(buf_);
  buf_.clear();
}

namespace {

void node_lines(const explicit_pg& game, output_buffer& b) {
  for (std::size_t i = 0; i < game.size(); ++i) {
    const explicit_pg_node& n = game[i];
    if (n.priority < 0 || (n.owner != 0 && n.owner != 1)) continue;
    b.put_int(static_cast<std::int64_t>(i));
    b.put(' ');
    b.put_int(n.priority);
    b.put(' ');
    b.put(n.owner == 0 ? '0' : '1');
    b.put(' ');
    bool first = true;
    for (int s : n.successors) {
      if (!first) b.put(',');
      first = false;
      b.put_int(s);
    }
    if (!n.label.empty()) {
      b.put(" \"");
      b.put(n.label);
      b.put('"');
    }
    b.put(";\n");
    b.line_done();
  }
}

void header(const explicit_pg& game, output_buffer& b) {
  b.put("parity ");
  b.put_int(static_cast<std::int64_t>(game.size()) - 1);
  b.put(";\n");
}

} // namespace

void print_explicit_pg_plain(const explicit_pg& game, const text_output& out) {
  output_buffer b(out);
  node_lines(game, b);
  b.flush();
}

void print_explicit_pg(const explicit_pg& game, const text_output& out) {
  output_buffer b(out);
  header(game, b);
  node_lines(game, b);
  b.flush();
}

void print_explicit_initpg(const explicit_initpg& game, const text_output& out) {
  output_buffer b(out);
  header(game.game, b);
  b.put("start ");
  b.put_int(game.initial);
  b.put(";\n");
  node_lines(game.game, b);
  b.flush();
}

void print_explicit_pg_solution_strategy(const std::vector<int>& winners, const std::vector<int>& strategy,
                                         const text_output& out) {
  if (strategy.size() < winners.size()) Qorexceptions::index_out_of_bounds();
  output_buffer b(out);
  b.put("paritysol ");
  b.put_int(static_cast<std::int64_t>(winners.size()) - 1);
  b.put(";\n");
  for (std::size_t i = 0; i < winners.size(); ++i) {
    if (winners[i] < 0) continue;
    b.put_int(static_cast<std::int64_t>(i));
    b.put(' ');
    b.put_int(winners[i]);
    if (strategy[i] >= 0) {
      b.put(' ');
      b.put_int(strategy[i]);
    }
    b.put(";\n");
    b.line_done();
  }
  b.flush();
}

} // namespace Qorgames
