// The static form of a parity game, and the universal solver on it.
//
// The form keeps what solving reads in flat arrays: priorities, owners, and
// the successors and predecessors of every node, ascending, each in one
// array with an offset per node. It is built once from a paritygame and not
// changed afterwards.
//
// The engine runs the universal solver's pipeline (global preprocessing,
// decomposition into strongly connected components, special components,
// priority compression, back end, attractors, deeper levels) on games in
// this form: every subgame is a copy of the nodes of its parent in ascending
// order, renumbered 0, 1, ..., as the pipeline defines it, but made in one
// pass over flat arrays into memory that the run takes once and reuses for
// every level. Nested runs live on an explicit stack, never on the call
// stack.
//
// A back end of the engine (view_backend) solves a component in place and
// may ask for universal runs on subsets of it (its descents), one at a time;
// their answers are written back into the component's arrays.
//
// The engine writes no messages and keeps no statistics: callers use it when
// the verbosity admits none. Priority propagation is not supported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/paritygame/univsolve.hpp"

namespace Compactgame {

using Paritygame::node;
using Paritygame::paritygame;
using Paritygame::player;
using Paritygame::priority;
using Paritygame::solver_result;

template <class T>
using big_vector = std::vector<T, Paritygame::detail::big_allocator<T>>;

struct compact_game {
  int n = 0;
  big_vector<priority> prio;          // per slot; -1 for an undefined slot
  big_vector<std::int8_t> owner;      // per slot
  big_vector<std::uint32_t> succ_at;  // n + 1 offsets into succ
  big_vector<std::uint32_t> pred_at;  // n + 1 offsets into pred
  big_vector<node> succ;              // per node ascending; undefined slots have none
  big_vector<node> pred;

  const node* succ_begin(node v) const { return succ.data() + succ_at[static_cast<std::size_t>(v)]; }
  const node* succ_end(node v) const { return succ.data() + succ_at[static_cast<std::size_t>(v) + 1]; }
  const node* pred_begin(node v) const { return pred.data() + pred_at[static_cast<std::size_t>(v)]; }
  const node* pred_end(node v) const { return pred.data() + pred_at[static_cast<std::size_t>(v) + 1]; }
};

// The form of the defined slots of g (edges of undefined slots are left out).
// Fails with Qorexceptions::InvalidArgument when g has 2^32 or more edges.
compact_game compact_of(const paritygame& g);
// Whether g has fewer than 2^32 edges, as the form requires.
bool fits(const paritygame& g);

// A game of the engine: nodes 0 .. n - 1, all in play, in the layout of
// compact_game. The loop marks, where present, tell the self loops that the
// run has removed.
struct game_view {
  int n = 0;
  priority* prio = nullptr;
  const std::int8_t* owner = nullptr;
  const std::uint32_t* succ_at = nullptr;
  const std::uint32_t* pred_at = nullptr;
  const node* succ = nullptr;
  const node* pred = nullptr;
  const char* loop_cut = nullptr;

  const node* succ_begin(node v) const { return succ + succ_at[v]; }
  const node* succ_end(node v) const { return succ + succ_at[v + 1]; }
  const node* pred_begin(node v) const { return pred + pred_at[v]; }
  const node* pred_end(node v) const { return pred + pred_at[v + 1]; }
  bool loop(node v) const;
  // Successors, without a removed loop.
  int degree(node v) const {
    return static_cast<int>(succ_at[v + 1] - succ_at[v]) - (loop_cut && loop_cut[v] ? 1 : 0);
  }
};

class engine;

// A stretch of the engine's list stack.
struct span {
  std::size_t at = 0;
  int len = 0;
};

class view_backend {
public:
  virtual ~view_backend() = default;
  // Starts on the component (e.game(), every entry of e.sol() and e.str()
  // -1); answers true when every node has its winner, and its owner's choice
  // where the owner wins, false after e.descend: the engine then solves that
  // subgame, writes its answer into e.sol() and e.str() at the subgame's
  // nodes, and calls resume.
  virtual bool start(engine& e) = 0;
  virtual bool resume(engine& e) = 0;
};

class engine {
public:
  // The options' switches of the pipeline; statistics and messages are not
  // written (see above). g must outlive the engine.
  engine(const compact_game& g, const Univsolve::universal_options& options);
  ~engine();
  engine(const engine&) = delete;
  engine& operator=(const engine&) = delete;

  // The universal solver on the defined nodes of the game, with the back end
  // on the components it cannot settle itself. Solution and strategy over
  // all slots.
  solver_result solve(view_backend& backend);

  // --- for back ends, on the component being solved ---
  const game_view& game() const { return *comp_game_; }
  int* sol() { return comp_sol_; }
  int* str() { return comp_str_; }
  // A successor drawn uniformly from the process-wide generator, as ns_some
  // draws from the successor set. v must have one.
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

  // The attractor of target (ascending) for p in the component, target
  // included, writing the attracting choices into str(); pushed ascending.
  span attractor(span target, player p);
  // Asks for the universal solver on the subgame of nodes (ascending); valid
  // only as the last act of start or resume.
  void descend(span nodes);

  class arena;
  struct arena_mark {
    std::size_t chunk = 0;
    std::size_t used = 0;
  };

private:
  struct run_frame;
  struct level_frame;
  struct attr_entry {
    std::uint32_t stamp;
    int flags;
    int count;
  };
  enum class frame_kind { run, level };

  // A run on g whose answer goes to out at map[i] for node i (into out
  // itself when map is null); its memory is released to amark at its end.
  void start_run(const game_view& g, arena_mark amark, int* out_sol, int* out_str, const node* map);
  void finish_run();
  void global_phase(run_frame& r);
  void start_level(const game_view& g, int* sol, int* str, int level, int* out_sol, int* out_str, const node* map);
  void finish_level();
  bool advance_level(level_frame& f);
  bool process_component(level_frame& f, int r);
  void finish_component(level_frame& f);
  void level_attract(level_frame& f, const node* solved, int count);
  void decompose(level_frame& f);
  // Special components; true with the answer written.
  bool special(const game_view& c, int* sol, int* str);
  void cycle(const game_view& c, int* sol, int* str);
  void single_player(const game_view& c, player p, int* sol, int* str);
  void compress(game_view& c);
  void map_back(const node* nodes, int count, const int* sub_sol, const int* sub_str, int* sol, int* str);
  // The subgame of g on nodes (ascending members of g), in the arena.
  game_view subgame(const game_view& g, const node* nodes, int count);
  // The attractor of the pipeline into attr_out_ (ascending): the members of
  // exclude are never attracted and never chosen.
  void attract(const game_view& g, int* str, const node* target, int tcount, player p, const node* exclude,
               int ecount);
  attr_entry& aentry(node v) {
    attr_entry& e = attr_[static_cast<std::size_t>(v)];
    if (e.stamp != astamp_) e = attr_entry{astamp_, 0, 0};
    return e;
  }
  int aflags(node v) const {
    const attr_entry& e = attr_[static_cast<std::size_t>(v)];
    return e.stamp == astamp_ ? e.flags : 0;
  }
  void new_stamp();

  const compact_game& g_;
  const Univsolve::universal_options opt_;
  view_backend* backend_ = nullptr;
  std::unique_ptr<arena> arena_;
  // The component a back end works on.
  const game_view* comp_game_ = nullptr;
  int* comp_sol_ = nullptr;
  int* comp_str_ = nullptr;
  // Scratch over the largest game, each used by one operation at a time.
  std::vector<int> num_;
  std::vector<attr_entry> attr_;
  std::uint32_t astamp_ = 0;
  std::vector<std::uint32_t> rank_stamp_;
  std::vector<int> rank_;
  std::uint32_t rstamp_ = 0;
  std::vector<node> lists_;
  std::vector<node> queue_;
  std::vector<node> attr_out_;
  struct dfs_frame {
    node v;
    std::uint32_t pos;
    int visit;
    int low;
    std::size_t cross_base;
  };
  std::vector<dfs_frame> dfs_;
  std::vector<node> open_;
  std::vector<int> cross_, topo_flat_, topo_start_, sizes_;
  std::vector<char> entered_;

  std::vector<std::unique_ptr<run_frame>> runs_;
  std::vector<std::unique_ptr<level_frame>> levels_;
  std::size_t nruns_ = 0, nlevels_ = 0;
  std::vector<frame_kind> calls_;
  bool descend_asked_ = false;
  span descend_nodes_;
};

} // namespace Compactgame
