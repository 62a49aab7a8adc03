/*
 * Turns a parity game given by functions over node numbers into an explicit game, either as
 * records or in flat form, and writes explicit games and solutions as text. A builder starts at
 * node 0 and asks for successors until the largest number seen has been visited, and explicit_game
 * then holds a table, a size and an optional label function. The flat builder shares the numbered
 * game's own table when there is one and otherwise fills a new one. The writers send their lines
 * through an output_buffer, which must be flushed at the end because its destructor does not do
 * so.
 */
#include "qorlib/src/automata/qorgames.hpp"

#include <charconv>

namespace Qorgames {

namespace detail {

void unknown_number() { Qorexceptions::index_out_of_bounds("DynArray.get"); }

} // namespace detail

// ---------------------------------------------------------------------------
// Flat node tables

int game_table::add_node(std::int64_t priority, int owner) {
  // Checked before anything is appended, because size() casts the count to int and the new node's
  // number must fit in one.
  if (prio_.size() >= static_cast<std::size_t>(INT_MAX)) throw Qorexceptions::Failure("game_table: too many nodes");
  const int n = size();
  prio_.push_back(priority);
  owner_.push_back(static_cast<std::int8_t>(owner));
  succ_.push_back(nullptr);
  // A length of -1 marks the node as unexpanded, while 0 means expanded without successors. Both
  // read back as an empty span, so expanded() is the way to tell them apart.
  len_.push_back(-1);
  return n;
}

void game_table::set_successors(int i, const int* first, std::size_t count) {
  check(i);
  if (count > static_cast<std::size_t>(INT_MAX)) throw Qorexceptions::Failure("game_table: too many successors");
  const auto u = static_cast<std::size_t>(i);
  succ_[u] = pool_.copy(first, count);
  len_[u] = static_cast<std::int32_t>(count);
}

void game_table::check(int i) const {
  if (i < 0 || i >= size()) detail::unknown_number();
}

std::size_t game_table::memory() const {
  return prio_.memory() + owner_.memory() + succ_.memory() + len_.memory() + pool_.memory();
}

void drop_labels(initpg<int>& g) {
  if (g.info.numbered && g.info.numbered->table) {
    auto t = g.info.numbered->table;
    // The lambda holds the table through its shared pointer and not g, so it stays valid when g is
    // gone.
    g.format = [t](const int& i) {
      t->check(i);
      return std::string();
    };
    return;
  }
  auto omega = g.omega;
  g.format = [omega](const int& i) {
    // The priority is discarded. The call is made so that an omega that throws for an unknown
    // number still makes the label request fail.
    omega(i);
    return std::string();
  };
}

// ---------------------------------------------------------------------------
// Explicit games in flat form

namespace {

std::shared_ptr<const game_table> table_of(const explicit_pg& nodes) {
  auto t = std::make_shared<game_table>();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const explicit_pg_node& n = nodes[i];
    // The table starts empty and add_node appends, so v equals i and the successor numbers in the
    // records keep their meaning.
    const int v = t->add_node(n.priority, n.owner);
    t->set_successors(v, n.successors.data(), n.successors.size());
  }
  return t;
}

std::function<std::string(int)> labels_of(const explicit_pg& nodes) {
  bool any = false;
  for (const auto& n : nodes) any = any || !n.label.empty();
  // An empty function tells explicit_game::label to return "" itself, so no label vector is stored
  // for an unlabelled game.
  if (!any) return {};
  auto labels = std::make_shared<std::vector<std::string>>();
  for (const auto& n : nodes) labels->push_back(n.label);
  return [labels](int i) { return (*labels)[static_cast<std::size_t>(i)]; };
}

} // namespace

explicit_game::explicit_game(const explicit_pg& nodes)
    : table_(table_of(nodes)), size_(static_cast<int>(nodes.size())), label_(labels_of(nodes)) {}

explicit_game::explicit_game(std::initializer_list<explicit_pg_node> nodes) : explicit_game(explicit_pg(nodes)) {}

explicit_game::explicit_game(std::shared_ptr<const game_table> table, int size, std::function<std::string(int)> label)
    : table_(std::move(table)), size_(size), label_(std::move(label)) {
  // The size may be smaller than the table, since a numbered game can hold nodes that the
  // exploration did not reach. A larger size is refused because the node reads are unchecked.
  if (!table_ || size_ < 0 || size_ > table_->size())
    throw Qorexceptions::InvalidArgument("explicit_game: size outside the table");
}

explicit_pg explicit_game::nodes() const {
  explicit_pg out(static_cast<std::size_t>(size_));
  for (int i = 0; i < size_; ++i) {
    explicit_pg_node& n = out[static_cast<std::size_t>(i)];
    n.priority = priority(i);
    n.owner = owner(i);
    const auto s = successors(i);
    n.successors.assign(s.begin(), s.end());
    n.label = label(i);
  }
  return out;
}

explicit_initgame build_explicit_game(const initpg<int>& g, const std::function<void(int)>& node_callback) {
  explicit_initgame result;
  result.initial = g.initial;
  auto format = g.format;
  if (g.info.numbered && g.info.numbered->table) {
    // Explored in place: the numbered game's own table is the explicit game.
    const numbered_nodes& nn = *g.info.numbered;
    const game_table& t = *nn.table;
    int largest = 0;
    // The loop bound grows while the loop runs, so the numbers act as the queue. If node 0 has
    // successors 1 and 2, largest becomes 2 and nodes 1 and 2 are visited next. Numbers in between
    // are visited too: a lone successor 5 also brings in 1 to 4, which is why numbering must be
    // dense.
    for (int i = 0; i <= largest; ++i) {
      if (node_callback) node_callback(i);
      // Must come before the successors are read, as an unexpanded node would look like one
      // without successors and end the search early.
      nn.expand(i);
      for (const int s : t.successors(i)) {
        if (s < 0) throw Qorexceptions::InvalidArgument("build_explicit_initpg: negative node number " + std::to_string(s));
        if (s > largest) largest = s;
      }
      if (i == INT_MAX) break;
    }
    result.game = explicit_game(nn.table, largest + 1, std::move(format));
    return result;
  }
  // Copied through the game's functions: successors first, breadth-first,
  // then owners and priorities node by node.
  auto t = std::make_shared<game_table>();
  std::vector<std::vector<int>> lists;
  int largest = 0;
  for (int i = 0; i <= largest; ++i) {
    if (node_callback) node_callback(i);
    std::vector<int> succ = g.delta(i);
    for (int s : succ) {
      if (s < 0) throw Qorexceptions::InvalidArgument("build_explicit_initpg: negative node number " + std::to_string(s));
      if (s > largest) largest = s;
    }
    lists.push_back(std::move(succ));
    // Leaves before ++i could overflow a signed int.
    if (i == INT_MAX) break;
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const int v = static_cast<int>(i);
    const int owner = g.player(v) ? 0 : 1;
    t->add_node(g.omega(v), owner);
    t->set_successors(v, lists[i].data(), lists[i].size());
    // Swapping with an empty vector releases the list's memory at once, where clear() would keep
    // its capacity. The table has its own copy by now, so the two forms are not both held in full.
    std::vector<int>().swap(lists[i]);
  }
  result.game = explicit_game(std::move(t), static_cast<int>(lists.size()), std::move(format));
  return result;
}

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
    // Added only after delta has returned and its numbers have been checked. Owner and priority
    // stay at -1 until the second loop fills them in.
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
  // The longest 64-bit value, the minimum with its sign, takes 20 characters, so to_chars cannot
  // run out of room. It writes no terminator, hence the append by end pointer.
  char tmp[24];
  auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
  buf_.append(tmp, res.ptr);
}

void output_buffer::flush() {
  // The receiver is not called for empty text, so a plain print of a game without defined nodes
  // makes no call.
  if (buf_.empty()) return;
  out_(buf_);
  buf_.clear();
}

namespace {

// Node 3 with priority 2, owner 1, successors 0 and 4 and label a gives 3 2 1 0,4 "a"; on one
// line. Any owner other than 0 is written as 1, so callers filter out undefined slots first.
void node_line(output_buffer& b, int i, std::int64_t priority, int owner, std::span<const int> successors,
               const std::string& label) {
  b.put_int(i);
  b.put(' ');
  b.put_int(priority);
  b.put(' ');
  b.put(owner == 0 ? '0' : '1');
  b.put(' ');
  bool first = true;
  for (int s : successors) {
    if (!first) b.put(',');
    first = false;
    b.put_int(s);
  }
  if (!label.empty()) {
    b.put(" \"");
    b.put(label);
    b.put('"');
  }
  b.put(";\n");
  b.line_done();
}

void header(int size, output_buffer& b) {
  b.put("parity ");
  // Writes the largest index, not the count: three nodes give 2 and an empty game gives -1.
  // Undefined slots count towards it although they get no line.
  b.put_int(static_cast<std::int64_t>(size) - 1);
  b.put(";\n");
}

void node_lines(const explicit_pg& game, output_buffer& b) {
  for (std::size_t i = 0; i < game.size(); ++i) {
    const explicit_pg_node& n = game[i];
    // Skipped slots leave a gap in the printed numbers. Later nodes keep their index, so successor
    // references still match.
    if (n.priority < 0 || (n.owner != 0 && n.owner != 1)) continue;
    node_line(b, static_cast<int>(i), n.priority, n.owner, n.successors, n.label);
  }
}

void node_lines(const explicit_game& game, bool total, output_buffer& b) {
  for (int i = 0; i < game.size(); ++i) {
    const int owner = game.owner(i);
    if (game.priority(i) < 0 || (owner != 0 && owner != 1)) continue;
    const auto succ = game.successors(i);
    if (total && succ.empty()) {
      // A dead end of owner 0 gets priority 1 and one of owner 1 gets priority 0, replacing its
      // own priority in the output. The table itself is not changed.
      const int self[1] = {i};
      node_line(b, i, 1 - owner, owner, std::span<const int>(self, 1), game.label(i));
    } else {
      node_line(b, i, game.priority(i), owner, succ, game.label(i));
    }
  }
}

} // namespace

void print_explicit_pg_plain(const explicit_pg& game, const text_output& out) {
  output_buffer b(out);
  node_lines(game, b);
  // Sends what line_done has kept back, which for a small game is the whole text.
  b.flush();
}

void print_explicit_pg(const explicit_pg& game, const text_output& out) {
  output_buffer b(out);
  header(static_cast<int>(game.size()), b);
  node_lines(game, b);
  b.flush();
}

void print_explicit_initpg(const explicit_initpg& game, const text_output& out) {
  output_buffer b(out);
  header(static_cast<int>(game.game.size()), b);
  b.put("start ");
  b.put_int(game.initial);
  b.put(";\n");
  node_lines(game.game, b);
  b.flush();
}

void print_explicit_game(const explicit_game& game, const text_output& out) {
  output_buffer b(out);
  header(game.size(), b);
  node_lines(game, false, b);
  b.flush();
}

void print_explicit_initgame_total(const explicit_initgame& game, const text_output& out) {
  output_buffer b(out);
  header(game.game.size(), b);
  b.put("start ");
  b.put_int(game.initial);
  b.put(";\n");
  node_lines(game.game, true, b);
  b.flush();
}

void print_explicit_pg_solution_strategy(const std::vector<int>& winners, const std::vector<int>& strategy,
                                         const text_output& out) {
  // Checked before the header is written, so a short strategy produces no partial output and
  // strategy[i] below stays in range.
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
    // A negative entry means no chosen successor, and the field is left out. Node 2 won by 1 with
    // choice 4 gives "2 1 4;", and without a choice "2 1;".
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
