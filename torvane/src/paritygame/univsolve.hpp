// The universal solver: the frame in which the library's algorithms run. It
// preprocesses a game, splits it into strongly connected components, settles
// what it can itself (self loops, single nodes, special components) and hands
// only the rest to its back end, spreading every answer by attractors.
//
// Nested decomposition levels are kept on an explicit stack, so neither a
// long chain of components nor a back end that decides one node per call
// deepens the call stack; what they keep is linear in the game (see the
// engine below).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <functional>
#include <string>
#include <vector>

#include "qorlib/src/utils/qortiming.hpp"
#include "torvane/src/paritygame/compactgame.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace Univsolve {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::solver;
using Paritygame::solver_result;
using Paritygame::strategy;

// ---------------------------------------------------------------------------
// Options

// The twelve settings of a run, in their order; the switches default as
// universal_solve_def_options sets them.
struct universal_options {
  bool print_statistics = false;
  int verbosity_offset = 0;
  bool decompose_into_sccs = true;
  bool global_preprocessing = true;
  bool special_scc_games = true;
  bool local_optimization = true;
  bool remove_useless_self_cycles = true;
  bool search_useful_self_cycles = true;
  bool single_parity_check = true;
  bool single_player_check = true;
  bool priority_propagation = false;
  bool priority_compression = true;
};

universal_options universal_solve_def_options(bool print_statistics, int verbosity_offset);

using options_function = std::function<universal_options(bool, int)>;
// The process-wide options function every registered solver reads; it holds
// universal_solve_def_options.
options_function& universal_solve_global_options();
// f applied to (verbosity >= 2, 2).
universal_options universal_solve_init_options_verbose(const options_function& f);
universal_options universal_options_alter_verb(universal_options options, int verbosity_offset);

// ---------------------------------------------------------------------------
// Statistics

// The run's timers are the foundation's processor-time stopwatches.
using stat_timer = Qortiming::timer;

struct universal_statistics {
  stat_timer overall_time;
  stat_timer universal_time;
  stat_timer backend_time;
  stat_timer logistics_time;
  stat_timer statistics_time;
  std::int64_t overall_solved = 0;
  std::int64_t universal_solved = 0;
  std::int64_t backend_solved = 0;
  std::int64_t backend_investigated = 0;
  std::int64_t index_sum = 0;
  std::int64_t reduced_index_sum = 0;
  std::int64_t local_count = 0;
  stat_timer global_time;
  stat_timer global_noattr_time;
  std::int64_t global_solved = 0;
  std::int64_t global_noattr_solved = 0;
  stat_timer special_time;
  std::int64_t special_solved = 0;
  stat_timer local_time;
  stat_timer decomposition_time;
  std::int64_t recursion_depth = 0;
  std::int64_t recursion_calls = 0;
  std::int64_t toplevel_sccs = 0;
  std::int64_t largest_scc = 0;
  std::int64_t total_sccs = 0;
  stat_timer attractor_time;
  std::int64_t attractor_investigated = 0;
  std::int64_t attractor_solved = 0;
  std::int64_t useless_cycles_removed = 0;
  stat_timer useless_cycles_time;
  std::int64_t useful_cycles_solved = 0;
  stat_timer useful_cycles_time;
  std::int64_t single_parity_solved = 0;
  stat_timer single_parity_time;
  std::int64_t single_player_solved = 0;
  stat_timer single_player_time;
  stat_timer propagation_time;
  stat_timer compression_time;
};

universal_statistics universal_solve_init_statistics();

enum class universal_msg_tag { Default, Global, Special, Local, Decomp, Main, Backend, Attractor };
std::string format_universal_msg_tag(universal_msg_tag tag);

struct stats_cell {
  enum class alignment { left, right };
  std::string text;
  alignment align;
};
inline stats_cell left_cell(std::string t) { return {std::move(t), stats_cell::alignment::left}; }
inline stats_cell right_cell(std::string t) { return {std::move(t), stats_cell::alignment::right}; }
// The text padded with blanks to the width on the side its alignment asks for;
// a longer text is written whole.
std::string fmtal(int width, const stats_cell& cell);
std::string infoline(const stats_cell& c1, const stats_cell& c2, const stats_cell& c3, const stats_cell& c4);
std::string universal_solve_format_stats(const universal_statistics& stats);

// ---------------------------------------------------------------------------
// Solving

// Solution and strategy over the game's slots; the game is not changed.
// Failures: "universal_solve fatal error: backend solved nothing at all!",
// "subgame was not solved!", and a clear error for a malformed game or a
// malformed back-end answer.
solver_result universal_solve_run(const universal_options& options, universal_statistics& stats,
                                  const solver& backend, const paritygame& game);
// The same run on a game handed over: the run works on it instead of on a
// copy and leaves it in an unspecified state; the results are the same.
solver_result universal_solve_run(const universal_options& options, universal_statistics& stats,
                                  const solver& backend, paritygame&& game);
solver_result universal_solve(const universal_options& options, const solver& backend, const paritygame& game);
// universal_solve with the verbose form of the library's current options:
// how the library's solvers run their back ends.
solver_result universal_solve_global(const solver& backend, const paritygame& game);
// A solver whose back end falls back to the second solver on every component
// for which the first decides nothing.
solver universal_solve_fallback(const universal_options& options, const solver& backend, const solver& fallback);

// Determines the given player's winning nodes.
using player_solver = std::function<solver_result(paritygame&, player)>;
solver_result universal_solve_by_player_solver(const universal_options& options, const player_solver& solve,
                                               const paritygame& game);
// With a back end that answers nothing: only for games that preprocessing,
// single nodes and the special cases finish.
solver_result universal_solve_trivial(int verbosity_offset, const paritygame& game);
// The nodes p wins when p's nodes are bound to the strategy, descending.
std::vector<node> compute_winning_nodes(int verbosity_offset, const paritygame& game, const strategy& str, player p);


// ---------------------------------------------------------------------------
// The engine

// Every entry point above runs the engine: the pipeline (global
// preprocessing, decomposition into strongly connected components, special
// components, local optimization, back end, attractors, deeper levels) on
// the game's static form (Compactgame), converted once. The pipeline defines
// every subgame as a copy of the nodes of its parent in ascending order,
// renumbered 0, 1, ...; the renumbering keeps the order, so a level that
// visits its nodes in ascending order in its parent's game, and passes over
// the others, makes the same choices. So the rest that global preprocessing
// leaves, a deeper level on a touched component or on what a back end left
// open, and a back end's descent run in place on the game around them when
// they hold a good share of the nodes of the game they live in; smaller
// ones are copies, made in one pass over flat arrays into memory that the
// run takes once and reuses for every level. Nested runs live on an
// explicit stack, never on the call stack.
//
// What runs in place keeps nothing in proportion to its own size, so that a
// run's memory stays linear in the game however deep the subgames nest
// (each is a subset of the one around it, and only what lies between them
// is kept): a subgame's nodes are a stretch of the list of the component it
// lies in, reordered in place (the stretch is put back in ascending order
// when the subgame is done); component ids of nested levels follow those of
// the levels around them in one shared part array, and a descent puts back
// the entries of its nodes by recounting their successors in the component;
// priorities that compression inside a descent rewrote are recomputed from
// the priorities the game began with, which compression maps the same way
// whatever it did before (it keeps order and parity). Priority propagation
// keeps no such order: with it, the priorities a descent rewrites are kept
// in a log and given back.
//
// Back ends: a view back end (the recursive step) solves a component in
// place, as a node set of its level's game (within an untouched component,
// the level's count of uncut successors is the component's out-degree), and
// may ask for universal runs on subsets of it (its descents), one at a time,
// in the same engine; their answers are written back into the level's
// arrays at the subset's nodes. A back end on slot games gets a copy of each
// component (with the descriptions of the caller's game); what it leaves
// open is spread by the attractor and decomposed one level deeper.
//
// The engine writes the universal solver's messages and keeps its
// statistics through the innermost run's context, which a run has only when
// the verbosity or the options admit a message or statistics; a quiet run
// takes none, and every message call is a test of a null pointer.

using Compactgame::big_vector;
using Compactgame::compact_game;
using Paritygame::priority;

// The game's static form for the engine; a game of 2^32 or more edges has
// none and is refused.
compact_game engine_form(const paritygame& game);

// A game of the engine: nodes 0 .. n - 1, all in play, in the layout of
// compact_game. prio holds the priorities as compression leaves them, base
// those the game began with (the same array when nothing compresses). The
// loop marks, where present, tell the self loops that the runs in it have
// removed.
struct game_view {
  int n = 0;
  priority* prio = nullptr;
  priority* base = nullptr;
  const std::int8_t* owner = nullptr;
  const std::uint32_t* succ_at = nullptr;
  const std::uint32_t* pred_at = nullptr;
  const node* succ = nullptr;
  const node* pred = nullptr;
  char* loop_cut = nullptr;
  // A copy's nodes with a loop, ascending.
  const node* loops = nullptr;
  int nloops = 0;

  const node* succ_begin(node v) const { return succ + succ_at[v]; }
  const node* succ_end(node v) const { return succ + succ_at[v + 1]; }
  const node* pred_begin(node v) const { return pred + pred_at[v]; }
  const node* pred_end(node v) const { return pred + pred_at[v + 1]; }
  // (Inline: runs on small games ask it of every node.)
  bool loop(node v) const {
    if (loop_cut && loop_cut[v]) return false;
    return Paritygame::sorted_contains(succ_begin(v), succ_end(v), v);
  }
  // Successors, without a removed loop.
  int degree(node v) const {
    return static_cast<int>(succ_at[v + 1] - succ_at[v]) - (loop_cut && loop_cut[v] ? 1 : 0);
  }
};

class engine;

// Zeroed memory of the system's, made page by page on first touch (large
// pages where the system allows them), and its release.
void* lazy_allocate(std::size_t n, std::size_t size);
void lazy_release(void* p, std::size_t n, std::size_t size) noexcept;

// Zeroed storage whose pages the system makes on first touch: scratch sized
// for the largest game costs only what a run writes.
template <class T>
class lazy_array {
public:
  lazy_array() = default;
  explicit lazy_array(std::size_t n) : p_(static_cast<T*>(lazy_allocate(n, sizeof(T)))), n_(n) {}
  lazy_array(const lazy_array&) = delete;
  lazy_array& operator=(const lazy_array&) = delete;
  lazy_array(lazy_array&& o) noexcept : p_(o.p_), n_(o.n_) {
    o.p_ = nullptr;
    o.n_ = 0;
  }
  lazy_array& operator=(lazy_array&& o) noexcept {
    std::swap(p_, o.p_);
    std::swap(n_, o.n_);
    return *this;
  }
  ~lazy_array() {
    if (p_) lazy_release(p_, n_, sizeof(T));
  }
  T& operator[](std::size_t i) { return p_[i]; }
  const T& operator[](std::size_t i) const { return p_[i]; }
  T* data() { return p_; }
  std::size_t size() const { return n_; }

private:
  T* p_ = nullptr;
  std::size_t n_ = 0;
};

// A stretch of the engine's list stack.
struct span {
  std::size_t at = 0;
  int len = 0;
};

class view_backend {
public:
  virtual ~view_backend() = default;
  // Starts on the component (e.nodes(); every entry of e.sol() and e.str()
  // at its nodes -1); answers true when every node of it has its winner,
  // and its owner's choice where the owner wins, false after
  // e.descend_without: the engine then solves that subgame, writes its
  // answer into e.sol() and e.str() at the subgame's nodes, and calls
  // resume.
  virtual bool start(engine& e) = 0;
  virtual bool resume(engine& e) = 0;
};

// The back ends of a run: a view back end, or a back end on a slot copy of
// each component; fallback, a view back end, takes the components on which
// the slot back end decides nothing.
struct backends {
  view_backend* view = nullptr;
  const Paritygame::solver* slot = nullptr;
  view_backend* fallback = nullptr;
};

class engine {
public:
  // A run with the options on g, its statistics into stats. Descents of a
  // view back end run with the descent options (their own statistics, made
  // fresh for each). game, when given, is the game g was made from: its
  // descriptions go into the slot copies, and the run's first messages
  // describe it. g must outlive the engine; the run rewrites g.prio.
  engine(compact_game& g, const Univsolve::universal_options& options, Univsolve::universal_statistics& stats,
         const Univsolve::universal_options& descent_options, const paritygame* game = nullptr);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // The universal solver on the defined nodes of the game, with the back end
  // on the components it cannot settle itself. Solution and strategy over
  // all slots.
  solver_result solve(const backends& b);
  // The back end once, on the defined nodes of the game the engine was made
  // from (which it needs), numbered as there; its descents are subgames of
  // that game (renumbered ascending) solved by descent, whose answers the
  // back end reads through step_answer. No message of the universal solver.
  solver_result run_step(view_backend& step, const Paritygame::solver& descent);

  // --- for back ends: the component being solved, in place in its level's
  // game (nodes keep the level's numbers; the subgame a copy would be
  // numbers them by their rank in nodes()) ---
  int size() const { return comp_.count; }
  const node* nodes() const { return comp_.nodes; }
  bool member(node v) const { return comp_.part[v].comp == comp_.id; }
  priority prio(node v) const { return comp_.g->prio[v]; }
  player owner(node v) const { return comp_.part[v].a.owner; }
  int degree(node v) const { return comp_.part[v].remaining; }
  int* sol() { return comp_.sol; }
  int* str() { return comp_.str; }
  // A successor in the component drawn uniformly from the process-wide
  // generator, as ns_some draws from the subgame's successor set. v must
  // have one.
  node random_successor(node v) const;

  // The list stack: lists pushed by a back end stay until it releases them.
  node* at(span s) { return lists_.data() + s.at; }
  const node* at(span s) const { return lists_.data() + s.at; }
  std::size_t mark() const { return lists_.size(); }
  void release(std::size_t mark) { lists_.resize(mark); }
  span begin_list() const { return span{lists_.size(), 0}; }
  void push(span& s, node v) {
    lists_.push_back(v);
    ++s.len;
  }
  // Releases the lists above mark but s (pushed after mark), which moves
  // down to mark; answers where it lies now.
  span keep_only(std::size_t mark, span s);

  // The attractor of target (ascending) for p in the component, target
  // included, writing the attracting choices into str(); pushed ascending.
  span attractor(span target, player p);
  // Asks for the universal solver on the component without the nodes of
  // removed (ascending, of the component); valid only as the last act of
  // start or resume. removed must stay pushed until resume.
  void descend_without(span removed);

  // In a step (run_step): the last descent's answer over its subgame, and
  // the subgame's nodes (ascending); null in a universal run, whose
  // descents answer into sol() and str() themselves.
  const solver_result* step_answer() const { return step_mode_ ? &step_answer_ : nullptr; }
  const std::vector<node>& step_nodes() const { return step_nodes_; }

  // --- for the messages of a back end ---
  // Whether a message of the level is written.
  bool says(int level) const { return verbose_ && Basics::verbosity() >= level; }
  // The component's node v as the back end's game numbers it (its rank in
  // the component; in a step, v).
  int number(node v) const;
  // The component as a game, its answers so far, and nodes ("{1,2}"), in the
  // back end's numbers (Paritygame.format_game and its siblings).
  std::string format_component() const;
  std::string format_solution() const;
  std::string format_strategy() const;
  std::string format_nodes(span s) const;

  class arena;
  // Where the arena stood: its chunk and the bytes used in it, packed.
  struct arena_mark {
    std::uint64_t bits = 0;
    std::size_t chunk() const { return static_cast<std::size_t>(bits >> 48); }
    std::size_t used() const { return static_cast<std::size_t>(bits & ((std::uint64_t{1} << 48) - 1)); }
  };
  // The state of a node in an attractor, valid while its stamp is the
  // engine's current one.
  struct attr_entry {
    std::uint32_t stamp;
    int count;
    std::uint8_t flags;
    std::int8_t owner;     // used by part_entry; kept when the state is reset
    std::uint8_t entered;  // used by part_entry: an edge from another component enters the node
    bool operator==(const attr_entry&) const = default;
  };
  // Per node of a level game, together because the passes over a component
  // read them together: its component, the successors whose edge the level's
  // attractor has not cut (within an untouched component: its successors in
  // the component), its owner and its attractor state.
  struct part_entry {
    int comp;
    int remaining;
    attr_entry a;  // with the owner
    bool operator==(const part_entry&) const = default;
  };

  // Frames one above the other, in chunks that never move.
  template <class T>
  class frame_stack {
  public:
    std::size_t size() const { return n_; }
    T& operator[](std::size_t i) { return chunks_[i >> bits][i & (chunk - 1)]; }
    T& back() { return (*this)[n_ - 1]; }
    T& push();
    void pop() { --n_; }

  private:
    static constexpr std::size_t bits = 10, chunk = std::size_t{1} << bits;
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t n_ = 0;
  };

private:
  struct run_ctx;
  class timed;
  struct world;
  struct run_frame;
  struct run_state;
  struct descent_saved;
  struct level_parts;
  struct level_frame;
  enum class frame_kind : std::uint8_t { run, level };
  struct component {
    const game_view* g = nullptr;
    node* nodes = nullptr;
    int count = 0;
    part_entry* part = nullptr;
    int id = -1;
    int* sol = nullptr;
    int* str = nullptr;
  };

  // The universal solver's messages and statistics, in the innermost run's
  // context (nothing without one).
  template <class Text>
  void say(Univsolve::universal_msg_tag t, Text&& text);
  template <class Text>
  void say_plain(Text&& text);
  template <class Value>
  void tally(std::initializer_list<std::int64_t Univsolve::universal_statistics::*> counters, Value&& value);
  void timer(Univsolve::stat_timer Univsolve::universal_statistics::*t, bool on) {
    if (ctx_) [[unlikely]]
      timer_slow(t, on);
  }
  void timer_slow(Univsolve::stat_timer Univsolve::universal_statistics::*t, bool on);
  // The first and last messages of a run on a game of these numbers.
  void begin_messages(std::int64_t nodes, std::int64_t edges, std::int64_t index);
  void end_messages();
  // A descent's own context and messages (on count nodes of g: all of them,
  // or the nodes marked mark).
  void begin_descent(const game_view& g, const node* nodes, int count, int mark);
  void end_descent();
  // The runs on the defined nodes, into out.
  void drive(solver_result& out, int defined, int last);
  // A run on a game of its own (the root or a copy) whose answer goes to out
  // at map[i] for node i (into out itself when map is null); its memory is
  // released to amark at its end.
  void start_run(const game_view* g, arena_mark amark, int* out_sol, int* out_str, const node* map, bool descent);
  // A run in place on the first count nodes of the waiting component of
  // the level on top; its end puts back what it changed there.
  void start_run_in_place(arena_mark amark, int count, descent_saved* saved, int record = -1);
  // Descents kept whole (see keeps_runs).
  bool keeps_runs(const world& w) const;
  void replay_run(level_frame& f, const int* e, int kept, const descent_saved* sv);
  void give_back(const level_frame& f, const descent_saved& sv, int count);
  void record_run(const run_frame& r);
  // The state a descent from the component waiting at f gives back, and
  // the same put back (checks of kept descents).
  void take_state(const level_frame& f, run_state& s);
  void put_state(const level_frame& f, const run_state& s);
  void finish_run();
  // The back end's descent on its component without the nodes it removed.
  void take_descent();
  // The members' counts of successors among the nodes marked mark (minus a
  // removed loop); a fresh attractor state with them, when reset.
  static void count_member_successors(const game_view& g, part_entry* part, const node* nodes, int count, int mark,
                                      bool reset);
  void global_phase(run_frame& r);
  // The nodes of a level in its world: all of them (no list), or a list of
  // them (ascending, which the level reorders), whose entries are shared
  // with the level or run it is nested in.
  struct level_members {
    node* list = nullptr;
    int count = 0;
    bool shared = false;
    int base = 1;  // the first component id; base - 1 marks the members
    // Whether each member's count of successors is made anew (as the
    // members among them, minus a removed loop), or kept.
    bool count_successors = true;
  };
  // A level in the world on top (a fresh world for a copy: then map says
  // where its answer goes in the world below).
  void start_level(int level, const level_members& m);
  // Global preprocessing; answers the nodes of level 0 (or, with
  // pending_copy_ set, a copy of them is the world on top).
  level_members preprocess(run_frame& r);
  // A deeper level on the first k nodes of f's waiting component.
  void nest_on(level_frame& f, node* nodes, int k, bool rest);
  // The slot back end on the component: false when its fallback is to
  // solve it; else true, with the component done or waiting for its rest.
  bool slot_answer(level_frame& f);
  paritygame slot_copy(const component& c);
  bool same_game(const paritygame& s, const component& c) const;
  // The number in the game the run was made from of node v of world wi.
  node original(std::size_t wi, node v) const;
  void finish_level();
  bool advance_level(level_frame& f);
  bool process_component(level_frame& f, int r);
  void finish_component(level_frame& f);
  // Attracts from the solved nodes that an edge from another component
  // enters (all of them when entered is false); the messages report
  // reported solved nodes (count when negative).
  void level_attract(level_frame& f, const node* solved, int count, bool entered = true, int reported = -1);
  void decompose(level_frame& f);
  template <bool Partial>
  void tarjan(level_frame& f);
  // Kept decompositions of short lists of the root's members.
  void decomp_replay(level_frame& f, const int* e);
  // The key of a list of the root's nodes: 4 ints per member.
  static void member_key(const game_view& g, const node* nodes, int count, int* out);
  void decomp_record(const level_frame& f, const node* list);
#ifndef NDEBUG
  void decomp_check(level_frame& f, const int* e);
#endif
  // Special components; true with the answer written.
  bool special(const component& c);
  void single_parity(const component& c, player p);
  void cycle(const component& c);
  void single_player(const component& c, player p);
  void single_player_search(const component& c, player p);
  // Compression of the component's priorities: from prio (when compressing)
  // or from base (when putting back what compression inside a descent
  // rewrote), into prio; answers whether a priority changed.
  bool compress(const component& c, bool from_base);
  // The component's compressed priorities as its base (see settle_base).
  void settle_base(const component& c);
  // Transformations.priority_propagation_inplace on the component.
  bool propagate(const component& c);
  // A priority written in the world on top: kept in the log when a run in
  // place is inside it (with propagation on).
  void write_prio(node v, priority p);
  void map_back(const node* nodes, int count, const int* sub_sol, const int* sub_str, int* sol, int* str);
  // The subgame of g on nodes (ascending members of g), in the arena.
  const game_view* subgame(const game_view& g, const node* nodes, int count);
  // A world for g, on top; its answer goes to out at map.
  void push_world(const game_view* g, int* sol, int* str, int* out_sol, int* out_str, const node* map);
  void pop_world();
  // Puts a stretch of nodes back in ascending order.
  void sort_nodes(node* nodes, int count);
  // Moves the nodes of nodes[0 .. count) that keep says to the front and the
  // others behind them, each part in the order it had; answers how many
  // were kept.
  template <class Keep>
  int partition_nodes(node* nodes, int count, Keep&& keep);
  // Whether a subgame of count nodes of g runs in place.
  static bool in_place(const game_view& g, std::int64_t count);
  // The component r of level f: its nodes and their number.
  static node* comp_nodes(const level_frame& f, int r);
  static int comp_size(const level_frame& f, int r);
  // The id that marks the nodes of a run in place.
  int run_mark(const run_frame& r);
  // Attractors into attr_out_ (ascending): in a whole game, where the members
  // of exclude are never attracted and never chosen, and in a component.
  void attract_game(const run_frame& r, int* str, const node* target, int tcount, player p, const node* exclude,
                    int ecount);
  void attract_component(const component& c, const node* target, int tcount, player p);
  template <class Access>
  void attract(const Access& a, int* str, const node* target, int tcount, player p);
  friend struct whole_access;
  friend struct run_access;
  friend struct component_access;
  attr_entry& aentry(node v) {
    attr_entry& e = attr_[static_cast<std::size_t>(v)];
    if (e.stamp != astamp_) {
      e.stamp = astamp_;
      e.count = 0;
      e.flags = 0;
    }
    return e;
  }
  int aflags(node v) const {
    const attr_entry& e = attr_[static_cast<std::size_t>(v)];
    return e.stamp == astamp_ ? e.flags : 0;
  }
  void new_stamp();
  // Each of nodes its rank among them in rank_ (the others none), by a
  // fresh stamp.
  void rank_nodes(const node* nodes, int count);

  compact_game& g_;
  const Univsolve::universal_options opt_;
  const Univsolve::universal_options descent_opt_;
  Univsolve::universal_statistics& stats_;
  const paritygame* game_;
  const bool compressing_;
  // Whether fetching ahead pays: a game that fits the caches waits for no
  // memory.
  const bool ahead_;
  // Whether any message or statistics may be written; the run's context
  // (messages, statistics) when it is: the innermost run's.
  const bool verbose_;
  run_ctx* ctx_ = nullptr;
  backends backends_;
  view_backend* backend_ = nullptr;
  std::unique_ptr<arena> arena_;
  game_view root_;
  big_vector<priority> root_base_;  // the root's own priorities, when the form does not keep them
  std::vector<node> root_loops_;
  std::vector<char> root_cut_;      // the root's loop marks, made on the first cut
  component comp_;  // the one a back end works on
  // Scratch over the largest game, each used by one operation at a time.
  lazy_array<int> num_;
  // Per node: visit number or component mark, and where its successors begin.
  struct tarjan_entry {
    int num;
    std::uint32_t first;
  };
  lazy_array<tarjan_entry> trec_;
  lazy_array<attr_entry> attr_;
  std::uint32_t astamp_ = 0;
  std::vector<std::uint64_t> rank_bits_;
  std::vector<std::uint64_t> member_bits_;  // all clear between uses
  std::vector<int> rank_before_;
  struct rank_entry {
    std::uint32_t stamp;
    int rank;
  };
  lazy_array<rank_entry> rank_;
  std::uint32_t rstamp_ = 0;
  std::vector<std::uint64_t> cbits_;  // compression's scratch
  // The single-player solver's lists.
  struct sp_call {
    node v;
    std::uint32_t next;  // where the successors left begin
  };
  std::vector<priority> sp_prios_;
  std::vector<node> sp_alive_, sp_next_, sp_stack_;
  std::vector<sp_call> sp_calls_;
  std::vector<std::pair<node, node>> sp_queue_;
  std::vector<priority> ctable_, cold_;
  std::vector<node> lists_;
  std::vector<node> queue_;
  std::vector<node> attr_out_;
  std::vector<node> entered_nodes_;
  struct dfs_frame {  // the visit number is in num_ while the node is open
    node v;
    std::uint32_t pos;
    int low;
    std::uint32_t cross_base;
    int members;  // successors among the members seen so far
  };
  lazy_array<dfs_frame> dfs_;
  lazy_array<node> open_;
  std::vector<int> cross_, topo_flat_, topo_start_, sizes_;
  std::vector<char> entered_;
  // Results of steps that depend only on what their key holds, by the key:
  // entries [hash low, hash high, key length, value length, key, value].
  class memo_table {
  public:
    // The value kept for the key, or null.
    const int* find(const int* key, int n);
    // Whether a value of m ints for a key of n that find has just missed
    // is to be kept (counted as a new key).
    bool keeps(std::size_t n, std::size_t m);
    // Keeps the value for the key that find has just missed.
    void add(const int* key, int n, const std::vector<int>& value);
    bool off() const { return off_; }

  private:
    void place(std::uint32_t at);
    std::vector<int> pool_;
    std::vector<std::uint32_t> slots_;  // an entry's place in the pool + 1; 0: free
    std::uint64_t hash_ = 0;            // of the key find was given last
    std::uint32_t entries_ = 0;
    std::int64_t hits_ = 0, fresh_ = 0;
    bool off_ = false;
  };
  memo_table decomp_memo_, sp_memo_, run_memo_;
  // A descent that is kept or checked once it ends: its key (at key_at in
  // run_keys_, 4 ints per member) and the draws made before it; innermost
  // last. Builds without NDEBUG check every kept descent: the state its
  // replay leaves (replayed) against the state the descent run in full
  // leaves.
  struct run_state {
    std::vector<int> sol, str;
    std::vector<node> order;
    std::vector<part_entry> entries;
    std::vector<priority> prio;
    std::vector<char> cut;
    std::mt19937_64 gen;
    std::int64_t draws = 0;
    bool changed = false;
    bool operator==(const run_state&) const = default;
  };
  struct run_record {
    std::size_t key_at = 0;
    int count = 0;
    std::int64_t draws = 0, wide = 0;
    std::unique_ptr<run_state> replayed;
  };
  std::vector<int> run_keys_, run_value_;
  std::vector<run_record> run_records_;
  // The random choices made, and those among more than one successor,
  // whose outcome a kept descent could not give again.
  mutable std::int64_t draws_ = 0, wide_draws_ = 0;
  std::vector<int> memo_key_, memo_value_, memo_old_;
  std::vector<node> memo_entered_;
  // The walks of the levels over their components' topology, one above the
  // other: (component, next successor position).
  std::vector<std::pair<int, int>> walk_;

  std::vector<world> worlds_;
  // A step: its game's answers so far, and the last descent's.
  bool step_mode_ = false;
  solver_result* step_out_ = nullptr;
  solver_result step_answer_;
  std::vector<node> step_nodes_;
  // With priority propagation: the priorities rewritten in runs in place,
  // (node, old priority), given back at each run's end.
  std::vector<std::pair<node, priority>> prio_log_;
  struct interval {
    priority low = -1, high = -1;
  };
  std::vector<interval> succ_iv_, pred_iv_;
  std::vector<char> waiting_;
  std::vector<std::unique_ptr<run_ctx>> ctxs_;  // the descents' contexts
  bool pending_copy_ = false;
  bool game_has_descriptions_ = false;
  frame_stack<run_frame> runs_;
  frame_stack<level_frame> levels_;
  std::vector<frame_kind> calls_;
  bool descend_asked_ = false;
  span descend_removed_;
};

} // namespace Univsolve
