// Model checking of CTL* formulas: the block tableau game of CTL, every
// block position paired with the state of a deterministic parity automaton
// that reads one letter per move. The automaton decides the infinite plays:
// it is the determinisation of a trace automaton that watches the plays for
// one thread of the path formulas inside one block, built from the thread
// automata of A-blocks and E-blocks. The procedure is registered under
// "ctlstar".
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"
#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "quillon/src/automata/ctl/ctlblocks.hpp"
#include "quillon/src/automata/ctlstar/ctlstarthreadnba.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"

namespace Ctlstarmodelcheckinggame {

using Ctlstarthreadnba::thread_rule;
using number = std::int64_t;

// The thread automata as the trace automaton reads them: over state numbers.
using thread_automaton = Qorautomata::NBA<number, thread_rule>;

// States of the trace automaton: the sink, waiting (initial), or one thread
// of an E-block or an A-block with its thread automaton's state.
struct NbaFailed {
  bool operator==(const NbaFailed&) const = default;
};
struct NbaWaiting {
  bool operator==(const NbaWaiting&) const = default;
};
struct EThread {
  number e;
  auto fields() const { return std::tie(e); }
  bool operator==(const EThread&) const = default;
};
struct AThread {
  number a;
  auto fields() const { return std::tie(a); }
  bool operator==(const AThread&) const = default;
};
using trace_state = std::variant<NbaFailed, NbaWaiting, EThread, AThread>;
using trace_nba = Qorautomata::NBA<trace_state, thread_rule>;

// The trace automaton: on L(n) at a path quantifier n a waiting state
// starts a thread of that quantifier's kind and every thread fails; on any
// other letter the threads follow their automata. A thread accepts when its
// automaton does (the E-block one with its acceptance complemented by the
// caller). States are ordered by kind, then by the thread automaton's order.
trace_nba get_nba(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula, const thread_automaton& e_nba,
                  const thread_automaton& a_nba);
// a + b + 2.
std::int64_t get_nba_state_size(std::int64_t a, std::int64_t b);
std::size_t trace_state_hash(const trace_state& s);

// The deterministic parity automaton as the game steps it.
using game_dpa = Qorautomata::DPA<number, thread_rule>;

// SUCCESS, FAILED, or (block, automaton state q, system state).
struct mc_position {
  std::uint8_t shape = 0;  // the shape of Ctlmodelcheckinggame::mc_position
  int block = -1;
  int q = -1;  // -1 for SUCCESS and FAILED
  int state = 0;
  bool operator==(const mc_position& o) const {
    return shape == o.shape && block == o.block && q == o.q && state == o.state;
  }
};

struct modelchecking_game {
  Qorgames::initpg<mc_position> game;
  std::shared_ptr<Ctlblocks::block_table> blocks;
  std::shared_ptr<const Ctlblocks::formula_view> formula;
};

std::vector<int> compute_stringmap_identification(const std::vector<std::string>& formula_names,
                                                  const std::vector<std::string>& system_names);

// SUCCESS, FAILED and the steps.
bool identify_step_state(const mc_position& position);

// Priorities: SUCCESS 0, FAILED 1, a block position of an A-block the
// automaton's priority of its state, of an E-block that priority plus 1.
modelchecking_game get_modelchecking_game(std::shared_ptr<const Qorctlstarformula::decomposed_formula> formula,
                                          const game_dpa& dpa, const Qortransitionsys::explicit_ts& system);

// The procedure: options "ann" and "comp".
Decisionprocedures::modelchecking_result modelchecking_proc(const Decisionprocedures::meta_formula& formula,
                                                            std::istream& transition_system,
                                                            const std::vector<std::string>& options,
                                                            const Decisionprocedures::channel_triple& channels);

// Registers the procedure under "ctlstar"; start-up registers it itself.
void register_();

} // namespace Ctlstarmodelcheckinggame
