// What the decision procedures of every logic do alike around their own
// games: the option flags, the announce-time-report phases, the statistics,
// the verdicts and the frame of a counter-model's output. The procedures keep
// their formulas, automata and games.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"
#include "qorlib/src/data/qorbasedata.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "qorlib/src/utils/qortiming.hpp"
#include "quillon/src/automata/decisionprocedures.hpp"
#include "quillon/src/automata/flatindex.hpp"

namespace Decisionharness {

// The option strings the procedures read; every other string is ignored, and
// each procedure reads only the flags it offers.
struct options {
  bool ann = false, comp = false, litpro = false, woguarded = false, prefersmall = false, preferlarge = false,
       ctlplus = false, nba2 = false;
  // 1 with "prefersmall", else -1 with "preferlarge", else 0.
  int sort_direction() const { return prefersmall ? 1 : (preferlarge ? -1 : 0); }
};
options read_options(const std::vector<std::string>& strings);

// A phase: its announcement on the channel, then, when it is done, its time
// and a line feed on the same channel. A phase that throws reports nothing.
Qortiming::timer begin_phase(const Qormessage::channel_ref& channel, const char* announcement);
void end_phase(const Qormessage::channel_ref& channel, Qortiming::timer& timer);

template <class Work>
auto timed_phase(const Qormessage::channel_ref& channel, const char* announcement, Work&& work) {
  Qortiming::timer t = begin_phase(channel, announcement);
  auto result = work();
  end_phase(channel, t);
  return result;
}

// "Transformed formula: " text and "Formula Length: " length on the detail
// channel, each computed only when the channel listens.
void report_formula(const Decisionprocedures::channel_triple& ch, const std::function<std::string()>& text,
                    const std::function<std::int64_t()>& length);

// The phase "Transforming given formula..." on the detail channel, then the
// transformed formula's text and length there.
template <class Formula, class Transform>
Formula transform_phase(const Decisionprocedures::channel_triple& ch, Transform&& transform,
                        std::string (*text)(const Formula&), std::int64_t (*length)(const Formula&)) {
  Formula f = timed_phase(ch.detail, "Transforming given formula...", transform);
  report_formula(ch, [&] { return text(f); }, [&] { return length(f); });
  return f;
}

// A decomposition answers a free variable with a bare not-found; the
// procedures check first and fail with this text.
void require_closed(bool closed);

// How a procedure orders a decomposed formula's nodes.
template <class Decomposed, class Node>
using node_order_builder = std::function<Qorbasedata::comparator<Node>(const Decomposed&)>;

// The order "prefersmall" (sign 1) or "preferlarge" (sign -1) asks for: by
// the nodes' depth in the table, ascending for 1, descending for -1.
template <class Decomposed, class Node>
node_order_builder<Decomposed, Node> depth_order(int sign, std::int64_t (*depth)(const Decomposed&, const Node&)) {
  return [sign, depth](const Decomposed& d) {
    auto table = std::make_shared<const Decomposed>(d);
    return Qorbasedata::comparator<Node>([table, sign, depth](const Node& a, const Node& b) {
      const std::int64_t da = depth(*table, a), db = depth(*table, b);
      return sign * (da < db ? -1 : (db < da ? 1 : 0));
    });
  };
}

// The depth order for a sign other than 0, else the procedure's own order.
template <class Decomposed, class Node>
node_order_builder<Decomposed, Node> node_order(int sign, std::int64_t (*depth)(const Decomposed&, const Node&),
                                                node_order_builder<Decomposed, Node> otherwise) {
  return sign != 0 ? depth_order(sign, depth) : std::move(otherwise);
}

// An order that does not read the table.
template <class Decomposed, class Node>
node_order_builder<Decomposed, Node> fixed_order(int (*compare)(const Node&, const Node&)) {
  return [compare](const Decomposed&) { return Qorbasedata::comparator<Node>(compare); };
}

// The transition system (start line required) as the phase "Parsing
// transition system..." on the progress channel.
Qortransitionsys::explicit_ts read_system(std::istream& in, const Decisionprocedures::channel_triple& ch);
Qortransitionsys::explicit_lts read_labelled_system(std::istream& in, const Decisionprocedures::channel_triple& ch);

// A deterministic automaton as a game steps it, by letter codes: the
// procedure's determinisation is stepped directly (it memoises its
// transitions itself); any other automaton record gets its transitions of
// state numbers kept in a flat table in front, so a repeated step is one
// probe. A state number beyond int fails through too_large, which throws.
template <class Automaton, class Determinised, class Letter, Letter (*letter_of_code)(std::int64_t)>
class stepped_automaton {
public:
  stepped_automaton(Automaton a, std::shared_ptr<Determinised> direct, void (*too_large)(const char*))
      : a_(std::move(a)), direct_(std::move(direct)), too_large_(too_large), initial_(check(a_.initial)) {}

  int initial() const { return initial_; }
  int step(int q, std::int64_t code) {
    if (direct_)
      return check(direct_->step_by_code(q, static_cast<std::uint64_t>(code), [code, this]() -> const Letter& {
        letter_ = letter_of_code(code);
        return letter_;
      }));
    const std::uint64_t key = (static_cast<std::uint64_t>(q) << 32) | static_cast<std::uint64_t>(code);
    const int known = steps_.find(key);
    if (known >= 0) return known;
    const int r = check(a_.delta(q, letter_of_code(code)));
    steps_.insert_absent(key, r);
    return r;
  }
  std::string text(int q) const { return a_.states.second(q); }
  int compare(int a, int b) const {
    if (a == b) return 0;
    return direct_ ? (a < b ? -1 : 1) : a_.states.first(a, b);
  }

protected:
  const Automaton& automaton() const { return a_; }
  Determinised* direct() const { return direct_.get(); }

private:
  template <class Number>
  int check(Number q) const {
    if (q < 0 || q > INT_MAX) too_large_("automaton states");
    return static_cast<int>(q);
  }
  Automaton a_;
  std::shared_ptr<Determinised> direct_;
  void (*too_large_)(const char*);
  int initial_;
  Letter letter_;
  Flatindex::flat_index steps_;
};

// The formula operations of a fixpoint logic that the fronts of its
// procedures use.
template <class Formula, class Decomposed>
struct fixpoint_logic {
  Formula (*eval)(const Decisionprocedures::meta_formula&);
  Formula (*to_positive)(const Formula&);
  Formula (*uniquely_bound)(const Formula&);
  bool (*is_closed)(const Formula&);
  bool (*is_guarded)(const Formula&);
  Formula (*guarded_transform)(const Formula&);
  std::string (*format)(const Formula&);
  std::int64_t (*length)(const Formula&);
  Decomposed (*decompose)(const Formula&);
};
const fixpoint_logic<Qormmcformula::mmc_formula, Qormmcformula::decomposed_formula>& mmc_logic();
const fixpoint_logic<Qorlmmcformula::lmmc_formula, Qorlmmcformula::decomposed_formula>& lmmc_logic();
const fixpoint_logic<Qorltmcformula::ltmc_formula, Qorltmcformula::decomposed_formula>& ltmc_logic();

// The transform phase of the model checking procedures: the formula in
// positive normal form with unique binders.
template <class Formula, class Decomposed>
Formula positive_phase(const Decisionprocedures::channel_triple& ch, const fixpoint_logic<Formula, Decomposed>& l,
                       const Decisionprocedures::meta_formula& meta) {
  return transform_phase(ch, [&] { return l.uniquely_bound(l.to_positive(l.eval(meta))); }, l.format, l.length);
}

// The transform phase of the validity procedures: as positive_phase, checked
// closed (require_closed), then made guarded unless woguarded (and renamed
// again: the guarded transformation may nest a binder in one of the same
// name). Also tells whether the formula stays unguarded.
template <class Formula, class Decomposed>
std::pair<Formula, bool> guarded_phase(const Decisionprocedures::channel_triple& ch,
                                       const fixpoint_logic<Formula, Decomposed>& l,
                                       const Decisionprocedures::meta_formula& meta, bool woguarded) {
  bool unguarded = false;
  Formula f = transform_phase(
      ch,
      [&] {
        Formula g = l.uniquely_bound(l.to_positive(l.eval(meta)));
        require_closed(l.is_closed(g));
        const bool guarded = l.is_guarded(g);
        if (!guarded && !woguarded) g = l.uniquely_bound(l.guarded_transform(g));
        unguarded = woguarded && !guarded;
        return g;
      },
      l.format, l.length);
  return {std::move(f), unguarded};
}

// The phase "Decompose formula..." on the progress channel, the formula
// checked closed first.
template <class Formula, class Decomposed>
Decomposed closed_decompose_phase(const Decisionprocedures::channel_triple& ch, const Formula& f,
                                  const fixpoint_logic<Formula, Decomposed>& l) {
  return timed_phase(ch.progress, "Decompose formula...", [&] {
    require_closed(l.is_closed(f));
    return l.decompose(f);
  });
}

// The phase "Decompose formula..." giving the decomposition sorted by the
// order, then "Subformula Cardinality: " on the detail channel.
template <class Formula, class Decomposed, class Node>
std::shared_ptr<const Decomposed> sorted_decompose_phase(
    const Decisionprocedures::channel_triple& ch, const Formula& f, const fixpoint_logic<Formula, Decomposed>& l,
    Decomposed (*sort)(const Decomposed&, const node_order_builder<Decomposed, Node>&),
    const node_order_builder<Decomposed, Node>& order, std::int64_t (*cardinality)(const Decomposed&)) {
  auto sorted = timed_phase(ch.progress, "Decompose formula...",
                            [&] { return std::make_shared<const Decomposed>(sort(l.decompose(f), order)); });
  Qormessage::send_message(ch.detail, [&] {
    return "Subformula Cardinality: " + std::to_string(cardinality(*sorted)) + "\n";
  });
  return sorted;
}

// Named counts and timers of a run.
using counter_list = std::vector<std::pair<std::string, std::function<std::int64_t()>>>;
using timer_list = std::vector<std::pair<std::string, std::shared_ptr<Qortiming::timer>>>;

// "name: value" per counter, then "name: time" per timer, on the channel.
void send_statistics(const Qormessage::channel_ref& channel, const counter_list& counters, const timer_list& timers);

// "Game has N states" + tail + ".\n" on the main channel.
void show_game_size(const Decisionprocedures::channel_triple& ch, std::int64_t positions, const std::string& tail);

// One of the two automata of a validity procedure: its counters are
// name + "_states" and name + "_transitions", the game size line calls it
// label.
struct automaton_counts {
  std::string name;
  std::string label;
  std::function<std::int64_t()> states;
  std::function<std::int64_t()> transitions;
};

// The statistics action of a validity procedure: with stats_on the counts of
// both automata and "game_states", then the timers, on the progress channel;
// then "Game has N states (first a , second b).\n" on the main channel.
std::function<void()> show_stats(bool stats_on, const Decisionprocedures::channel_triple& ch, automaton_counts first,
                                 automaton_counts second, std::shared_ptr<const std::int64_t> count,
                                 std::shared_ptr<const timer_list> timers);

// The statistics action of a model checking procedure: the game size alone.
std::function<void()> show_game_size_action(const Decisionprocedures::channel_triple& ch,
                                            std::shared_ptr<const std::int64_t> count);

// The model checking verdict: no model unless player 0 wins node 0.
bool initial_not_won(const Decisionprocedures::winner_lookup& winner);

// Valid when player 0 wins the initial node; otherwise falsifiable, with the
// counter-model that print writes from player 1's strategy when given.
using model_writer = std::function<void(const Decisionprocedures::strategy_lookup&, const Decisionprocedures::text_writer&)>;
Decisionprocedures::validity_verdict_function validity_verdict(int initial, model_writer print);

// The decision game node n as counter-model extraction failures name it.
std::string extraction_node_text(int n);

// Player 1's move at n along the strategy, checked against n's successors
// succ: an extraction failure when the strategy gives none or names a node
// that is no successor.
int strategy_step(const Decisionprocedures::strategy_lookup& strategy, int n, const std::vector<int>& succ);

// What a counter-model's output needs of the run: "ann" (each state annotated
// with its game node's label), the channels and the labelled numbered game.
struct counter_model_frame {
  bool ann = false;
  Qormessage::channel_ref main;
  Qormessage::channel_ref progress;
  Qorgames::initpg<int> game;
};

// Announces the extraction, extracts, numbers and builds the counter-model
// with progress messages, tells its size and writes it in the (labelled)
// transition system text format.
void write_counter_model(const counter_model_frame& frame,
                         const std::function<Qortransitionsys::initts<int, int>()>& extract,
                         const Decisionprocedures::text_writer& writer);
void write_labelled_counter_model(const counter_model_frame& frame,
                                  const std::function<Qortransitionsys::initlts<int, int, int>()>& extract,
                                  const Decisionprocedures::text_writer& writer);

} // namespace Decisionharness
