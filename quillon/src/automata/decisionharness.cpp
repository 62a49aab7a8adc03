/*
 * Provides the steps that decision procedures have in common, from reading options and timing
 * phases to giving a verdict and writing a counter-model. Message texts are handed over as
 * callables, so the work of formatting sits inside the message call. When the initial node is not
 * won, the verdict keeps the strategy and a printer; write_model is the frame for such printing
 * and extracts a system, numbers it, builds it in explicit form and prints it, with progress
 * messages in between. Statistics work in a similar way, as actions that read shared counters when
 * they are run.
 */
#include "quillon/src/automata/decisionharness.hpp"

#include <algorithm>
#include <optional>

#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"
#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"

namespace Decisionharness {

using Qormessage::send_message;

// Each flag just records whether its word is present. Unknown words are ignored, and options that
// exclude each other can both be set, which leaves the choice to the caller.
options read_options(const std::vector<std::string>& strings) {
  auto has = [&strings](const char* o) { return Qorarray::mem(std::string(o), strings); };
  options o;
  o.ann = has("ann");
  o.comp = has("comp");
  o.litpro = has("litpro");
  o.woguarded = has("woguarded");
  o.prefersmall = has("prefersmall");
  o.preferlarge = has("preferlarge");
  o.ctlplus = has("ctlplus");
  o.nba2 = has("nba2");
  return o;
}

// The timer starts after the announcement is sent, so sending it is not counted. The result is
// meant to be handed to end_phase.
Qortiming::timer begin_phase(const Qormessage::channel_ref& channel, const char* announcement) {
  send_message(channel, [announcement] { return std::string(announcement); });
  return Qortiming::init(true);
}

// Stopping comes first, so that formatting and sending the message do not add to the time shown.
void end_phase(const Qormessage::channel_ref& channel, Qortiming::timer& timer) {
  Qortiming::stop(timer);
  send_message(channel, [&timer] { return Qortiming::format(timer) + "\n"; });
}

// Text and length come as callables and are evaluated inside the message callbacks, as printing or
// measuring a big formula can be costly.
void report_formula(const Decisionprocedures::channel_triple& ch, const std::function<std::string()>& text,
                    const std::function<std::int64_t()>& length) {
  send_message(ch.detail, [&] { return "Transformed formula: " + text() + "\n"; });
  send_message(ch.detail, [&] { return "Formula Length: " + std::to_string(length()) + "\n"; });
}

// Takes the result of a closedness test made by the caller. A formula with a free fixpoint
// variable has no truth value of its own, so it is refused with an exception.
void require_closed(bool closed) {
  if (!closed) throw Qorexceptions::InvalidArgument("The formula has a free fixpoint variable.");
}

// The three formula modules name their operations alike.
#define FIXPOINT_LOGIC_OF(Q)                                                                        \
  {Q::eval_metaformula, Q::formula_to_positive, Q::make_uniquely_bound, Q::is_closed, Q::is_guarded, \
   Q::guarded_transform, Q::format_formula,     Q::formula_length,      Q::normal_form_formula_to_decomposed_formula}

// The macro fills the nine members by position, so its order must match the declaration of
// fixpoint_logic. The table is built on the first call, and the reference stays valid until the
// program ends.
const fixpoint_logic<Qormmcformula::mmc_formula, Qormmcformula::decomposed_formula>& mmc_logic() {
  static const fixpoint_logic<Qormmcformula::mmc_formula, Qormmcformula::decomposed_formula> l =
      FIXPOINT_LOGIC_OF(Qormmcformula);
  return l;
}

// Relies on Qorlmmcformula offering the same nine names; a missing one stops compilation.
const fixpoint_logic<Qorlmmcformula::lmmc_formula, Qorlmmcformula::decomposed_formula>& lmmc_logic() {
  static const fixpoint_logic<Qorlmmcformula::lmmc_formula, Qorlmmcformula::decomposed_formula> l =
      FIXPOINT_LOGIC_OF(Qorlmmcformula);
  return l;
}

const fixpoint_logic<Qorltmcformula::ltmc_formula, Qorltmcformula::decomposed_formula>& ltmc_logic() {
  static const fixpoint_logic<Qorltmcformula::ltmc_formula, Qorltmcformula::decomposed_formula> l =
      FIXPOINT_LOGIC_OF(Qorltmcformula);
  return l;
}

#undef FIXPOINT_LOGIC_OF

// The parser runs within this call, so capturing the stream by reference is enough.
Qortransitionsys::explicit_ts read_system(std::istream& in, const Decisionprocedures::channel_triple& ch) {
  return timed_phase(ch.progress, "Parsing transition system...",
                     [&in] { return Qortransitionsysparser::parse_explicit_ts_p(in, true); });
}

Qortransitionsys::explicit_lts read_labelled_system(std::istream& in, const Decisionprocedures::channel_triple& ch) {
  return timed_phase(ch.progress, "Parsing transition system...",
                     [&in] { return Qortransitionsysparser::parse_explicit_lts_p(in, true); });
}

// Counters are called and timers formatted only while their message is made, so each timer pointer
// must be non-null. Either list may be empty, which prints nothing for it.
void send_statistics(const Qormessage::channel_ref& channel, const counter_list& counters, const timer_list& timers) {
  for (const auto& [name, value] : counters)
    send_message(channel, [&] { return name + ": " + std::to_string(value()) + "\n"; });
  for (const auto& [name, timer] : timers)
    send_message(channel, [&] { return name + ": " + Qortiming::format(*timer) + "\n"; });
}

// The tail goes between the word "states" and the full stop, so it has to bring its own leading
// space.
void show_game_size(const Decisionprocedures::channel_triple& ch, std::int64_t positions, const std::string& tail) {
  send_message(ch.main, [&] { return "Game has " + std::to_string(positions) + " states" + tail + ".\n"; });
}

// Returns an action instead of printing at once. The count is shared and read when the action
// runs, so the action can be made before the game has been built.
std::function<void()> show_stats(bool stats_on, const Decisionprocedures::channel_triple& ch, automaton_counts first,
                                 automaton_counts second, std::shared_ptr<const std::int64_t> count,
                                 std::shared_ptr<const timer_list> timers) {
  // The list takes copies of both names, their counters and the count, so it must be built before
  // the capture below moves the originals away.
  counter_list counters = {{first.name + "_states", first.states},
                           {first.name + "_transitions", first.transitions},
                           {second.name + "_states", second.states},
                           {second.name + "_transitions", second.transitions},
                           {"game_states", [count] { return *count; }}};
  // A null list becomes an empty one, because the action dereferences it without a further test.
  if (!timers) timers = std::make_shared<const timer_list>();
  return [stats_on, ch, counters = std::move(counters), timers = std::move(timers), count = std::move(count),
          first = std::move(first), second = std::move(second)] {
    // The switch governs just the detailed counters; the summary goes to the main channel either
    // way.
    if (stats_on) send_statistics(ch.progress, counters, *timers);
    send_message(ch.main, [&] {
      return "Game has " + std::to_string(*count) + " states (" + first.label + " " + std::to_string(first.states()) +
             " , " + second.label + " " + std::to_string(second.states()) + ").\n";
    });
  };
}

std::function<void()> show_game_size_action(const Decisionprocedures::channel_triple& ch,
                                            std::shared_ptr<const std::int64_t> count) {
  return [ch, count = std::move(count)] { show_game_size(ch, *count, ""); };
}

std::string extraction_node_text(int n) { return "node " + std::to_string(n) + " of the decision game"; }

// Checks a move before extraction relies on it. If the strategy sends node 4 to 7, successors {5,
// 7} give 7, while {5, 6} raise a failure that names both nodes. An empty successor list fails for
// any move.
int strategy_step(const Decisionprocedures::strategy_lookup& strategy, int n, const std::vector<int>& succ) {
  const std::optional<int> next = strategy(n);
  if (!next)
    throw Qorexceptions::Failure("Counter-model extraction: the strategy gives no successor for " +
                                 extraction_node_text(n) + ".");
  if (std::find(succ.begin(), succ.end(), *next) == succ.end())
    throw Qorexceptions::Failure("Counter-model extraction: the strategy moves from " + extraction_node_text(n) +
                                 " to node " + std::to_string(*next) + ", which is not a successor.");
  return *next;
}

// Takes node 0 as the initial one. A node without a known winner counts as not won, just like one
// that is lost.
bool initial_not_won(const Decisionprocedures::winner_lookup& winner) {
  const std::optional<bool> initial = winner(0);
  return !(initial && *initial);
}

// Builds the function that turns a solved game into a verdict; an empty printer means that no
// model is offered.
Decisionprocedures::validity_verdict_function validity_verdict(int initial, model_writer print) {
  return [initial, print = std::move(print)](
             const Decisionprocedures::winner_lookup& winner,
             const Decisionprocedures::strategy_lookup& strategy) -> Decisionprocedures::validity_verdict {
    // Comparing with an optional that holds true matters: testing for presence alone would take a
    // known loss for a win. An undecided initial node ends up falsifiable.
    if (winner(initial) == std::optional<bool>(true)) return Decisionprocedures::Valid{};
    if (!print) return Decisionprocedures::Falsifiable{};
    // The printer and the strategy are copied into the verdict, so the model can be written later,
    // after this function has returned.
    return Decisionprocedures::FalsifiableWithModel{
        [print, strategy](const Decisionprocedures::text_writer& writer) { print(strategy, writer); }};
  };
}

namespace {

// The common frame of both system kinds: Numbered and Explicit are the
// numbering and the built system of the kind, which number, build and print
// make.
template <class System, class Number, class Build, class Print>
void write_model(const counter_model_frame& frame, const std::function<System()>& extract, Number&& number,
                 Build&& build, Print&& print, const Decisionprocedures::text_writer& writer) {
  send_message(frame.main, [] { return std::string("Extracting Transition System.\n"); });
  send_message(frame.progress, [] { return std::string("Building Transition System...\n"); });
  // The time shown covers extraction, numbering and building, but not printing.
  Qortiming::timer t = Qortiming::init(true);
  const System ts = extract();
  const auto numbered = number(ts);
  // Without the ann option this function stays empty, and the build step receives it that way.
  std::function<std::optional<std::string>(const int&)> annotation;
  if (frame.ann) {
    // The annotation keeps its own copy of the game and does not refer back to the frame.
    const auto game = frame.game;
    annotation = [game](const int& n) -> std::optional<std::string> { return game.format(n); };
  }
  const auto progress = frame.progress;
  const auto system = build(numbered, annotation, [progress](int i) {
    // Reports at 0, 1000, 2000 and so on; the carriage return makes each report overwrite the last
    // one on a terminal.
    if (i % 1000 == 0) send_message(progress, [i] { return "\rBuilding..." + std::to_string(i); });
  });
  Qortiming::stop(t);
  send_message(frame.progress, [&] { return "\rBuilding... finished in " + Qortiming::format(t) + "\n\n"; });
  send_message(frame.main,
               [&] { return "Transition System has " + std::to_string(system.system.nodes.size()) + " states.\n"; });
  // Printing comes last, after the node count has been reported from the finished system.
  print(system, writer);
}

} // namespace

void write_counter_model(const counter_model_frame& frame,
                         const std::function<Qortransitionsys::initts<int, int>()>& extract,
                         const Decisionprocedures::text_writer& writer) {
  namespace T = Qortransitionsys;
  write_model<T::initts<int, int>>(
      frame, extract, [](const T::initts<int, int>& ts) { return T::get_int_cached_initts<int, int>(ts, nullptr); },
      [](const auto& numbered, const auto& annotation, const auto& progress) {
        // The build step gets number_to_state as well, so that a new state number can be led back
        // to the game node whose text annotates it.
        return T::build_explicit_initts<int, int>(numbered.system, numbered.number_to_state, annotation, progress);
      },
      [](const T::explicit_ts& system, const Decisionprocedures::text_writer& w) { T::print_explicit_initts(system, w); },
      writer);
}

// The same frame for systems with labelled transitions; numbering, building and printing are
// replaced by their labelled counterparts, while messages, timing and annotations stay the same.
void write_labelled_counter_model(const counter_model_frame& frame,
                                  const std::function<Qortransitionsys::initlts<int, int, int>()>& extract,
                                  const Decisionprocedures::text_writer& writer) {
  namespace T = Qortransitionsys;
  write_model<T::initlts<int, int, int>>(
      frame, extract,
      [](const T::initlts<int, int, int>& ts) { return T::get_int_cached_initlts<int, int, int>(ts, nullptr); },
      [](const auto& numbered, const auto& annotation, const auto& progress) {
        return T::build_explicit_initlts<int, int, int>(numbered.system, numbered.number_to_state, annotation, progress);
      },
      [](const T::explicit_lts& system, const Decisionprocedures::text_writer& w) { T::print_explicit_initlts(system, w); },
      writer);
}

} // namespace Decisionharness
