// The block tableau validity game of CTL and CTL*: moves, owners,
// priorities and the trace rules fed to the automaton for every kind of
// head formula, literal propagation, the steps to the next state, labels and
// order of positions, simplify, and the counter-models read off strategies.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "quillon/src/automata/ctl/ctltableaugame.hpp"
#include "quillon/src/automata/ctl/ctlvaliditygame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarvaliditygame.hpp"
#include "quillon/test/support/ctltesting.hpp"

namespace {

using Ctltableaugame::block_position;
using Ctltableaugame::position_value;
using Ctltableaugame::simplified;
using Ctltesting::decompose;
using Ctltesting::failure_text;
using Ctltesting::node_of;
namespace R = Ctltracenba;

// A stand-in automaton that writes down the rules it is fed: every step
// leads to a new state; a state's priority is 4, its text "q" + number.
struct Recorder {
  std::shared_ptr<std::vector<std::string>> fed = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<std::int64_t> next = std::make_shared<std::int64_t>(0);
  Ctltableaugame::tableau_automaton automaton(const R::tableau_context& c) const {
    Ctltableaugame::tableau_automaton a;
    a.initial = 0;
    a.step = [fed = fed, next = next, c](std::int64_t, const R::trace_rule& r) {
      fed->push_back(R::format_rule(c, r));
      return ++*next;
    };
    a.priority = [](std::int64_t) -> std::int64_t { return 4; };
    a.text = [](std::int64_t q) { return "q" + std::to_string(q); };
    a.compare = Qorbasedata::Comparators::default_<std::int64_t>();
    return a;
  }
};

struct Game {
  R::tableau_context c;
  Recorder rec;
  Ctltableaugame::validity_game g;
  Game(const std::string& formula, bool litpro, Ctltableaugame::logic which = Ctltableaugame::logic::ctlstar)
      : c(R::make_context(decompose(formula, true))),
        g(Ctltableaugame::get_validity_game(c, rec.automaton(c), litpro, which)) {}

  block_position walk(const std::vector<int>& path) const {
    block_position x = g.game.initial;
    for (int k : path) x = g.game.delta(x).at(static_cast<std::size_t>(k));
    return x;
  }
  // The first position with the label, met breadth-first; the position
  // itself is not expanded (its rules are still to be fed).
  block_position find(const std::string& label) const {
    std::vector<block_position> seen{g.game.initial};
    for (std::size_t k = 0; k < seen.size() && k < 2000; ++k) {
      if (g.game.format(seen[k]) == label) return seen[k];
      for (const auto& y : g.game.delta(seen[k])) {
        if (g.game.format(y) == label) return y;
        if (std::find(seen.begin(), seen.end(), y) == seen.end()) seen.push_back(y);
      }
    }
    throw std::invalid_argument("no position labelled " + label);
  }
  // "label/owner/priority -> successor labels;" and the rules fed on the way.
  std::string describe(const block_position& x) const {
    std::string out = g.game.format(x);
    out += g.game.player(x) ? "/0/" : "/1/";
    out += std::to_string(g.game.omega(x));
    out += " ->";
    for (const auto& y : g.game.delta(x)) {
      out += ' ';
      out += g.game.format(y);
      out += ';';
    }
    return out;
  }
};

TEST(BlockTableauGame, MovesOwnersPrioritiesAndRulesByHeadFormula) {
  struct Case {
    std::string formula;  // put under E, as the procedures do
    std::vector<int> path;
    std::string expected;
    std::vector<std::string> fed;  // by the last expansion
  };
  const std::vector<Case> cases = {
      // The root E-block: player 1 splits the quantified formula off or drops it.
      {"p", {}, "Tuple ([E([Ep])], [])/1/4 -> Tuple ([E([p])], []); Tuple ([E([])], []);", {"L(E([Ep]),Ep)", "R(E([Ep]),Ep)"}},
      // A literal of an E-block: refuted (it joins the literals, the block
      // goes), or dropped from the block.
      {"p", {0}, "Tuple ([E([p])], [])/1/4 -> NT ([p]); Tuple ([E([])], []);", {"D(E([p]))", "D(E([p]),p)"}},
      {"p", {0, 0}, "NT ([p])/0/1 -> NT ([p]);", {}},
      {"p", {1}, "Tuple ([E([])], [])/1/4 -> TT;", {}},  // an E-block without formulas holds
      {"p", {1, 0}, "TT/0/0 -> TT;", {}},
      {"tt", {0}, "Tuple ([E([tt])], [])/1/4 -> Tuple ([E([])], []);", {"D(E([tt]),tt)"}},
      {"ff", {0}, "Tuple ([E([ff])], [])/1/4 -> Tuple ([], []);", {"D(E([ff]))"}},
      {"ff", {0, 0}, "Tuple ([], [])/1/4 -> NT ([]);", {}},
      // A-blocks: tt decides, ff and literals leave the block.
      {"A (tt | p)", {0, 0, 0, 0}, "Tuple ([A([tt])], [p])/1/4 -> TT;", {}},
      {"A (ff | p)", {0, 0, 0, 0}, "Tuple ([A([ff])], [p])/1/4 -> Tuple ([A([])], [p]);", {"D(A([ff]),ff)"}},
      {"A (p | q)", {0}, "Tuple ([E([A(p | q)])], [])/1/4 -> Tuple ([A([p | q])], []); Tuple ([E([])], []);",
       {"L(E([A(p | q)]),A(p | q))", "R(E([A(p | q)]),A(p | q))"}},
      {"A (p | q)", {0, 0}, "Tuple ([A([p | q])], [])/1/4 -> Tuple ([A([q, p])], []);", {"F(A([p | q]),p | q)"}},
      {"A (p | q)", {0, 0, 0}, "Tuple ([A([q, p])], [])/1/4 -> Tuple ([A([p])], [q]);", {"D(A([q, p]),q)"}},
      {"A (p | q)", {0, 0, 0, 0}, "Tuple ([A([p])], [q])/1/4 -> Tuple ([A([])], [q, p]);", {"D(A([p]),p)"}},
      // An empty A-block is dropped.
      {"A (p | q)", {0, 0, 0, 0, 0}, "Tuple ([A([])], [q, p])/1/4 -> Tuple ([], [q, p]);", {"D(A([]))"}},
      {"A (p | q)", {0, 0, 0, 0, 0, 0}, "Tuple ([], [q, p])/1/4 -> NT ([q, p]);", {}},
      // Complementary literals make TT.
      {"A (p | !p)", {0, 0, 0, 0}, "Tuple ([A([p])], [!p])/1/4 -> TT;", {"D(A([p]),p)"}},
      // Branches.
      {"p | q", {0}, "Tuple ([E([p | q])], [])/1/4 -> Tuple ([E([q]), E([p])], []);", {"F(E([p | q]),p | q)"}},
      {"p & q", {0}, "Tuple ([E([p & q])], [])/1/4 -> Tuple ([E([q, p])], []);", {"F(E([p & q]),p & q)"}},
      {"A (p & q)", {0, 0}, "Tuple ([A([p & q])], [])/1/4 -> Tuple ([A([p])], []); Tuple ([A([q])], []);",
       {"L(A([p & q]),p & q)", "R(A([p & q]),p & q)"}},
      // Until and release with their X-links.
      {"(p) U q", {0}, "Tuple ([E([pUq])], [])/1/4 -> Tuple ([E([q]), E([p, XpUq])], []);", {"F(E([pUq]),pUq)"}},
      {"(p) R q", {0}, "Tuple ([E([pRq])], [])/1/4 -> Tuple ([E([q, XpRq]), E([q, p])], []);", {"F(E([pRq]),pRq)"}},
      {"A ((p) U q)", {0, 0}, "Tuple ([A([pUq])], [])/1/4 -> Tuple ([A([q, p])], []); Tuple ([A([q, XpUq])], []);",
       {"L(A([pUq]),pUq)", "R(A([pUq]),pUq)"}},
      {"A ((p) R q)", {0, 0}, "Tuple ([A([pRq])], [])/1/4 -> Tuple ([A([q])], []); Tuple ([A([p, XpRq])], []);",
       {"L(A([pRq]),pRq)", "R(A([pRq]),pRq)"}},
      // A quantifier in an A-block: the new block joins the sequent; blocks
      // without formulas come first, empty now lists last.
      {"A ((E X p) | q)", {0, 0, 0, 0}, "Tuple ([A([EXp])], [q])/1/4 -> Tuple ([A([]), E([Xp])], [q]);", {"F(A([EXp]),EXp)"}},
      // The step: player 0's, literals dropped; without A-blocks one successor.
      {"A ((E X p) | q)", {0, 0, 0, 0, 0}, "Tuple ([A([]), E([Xp])], [q])/1/4 -> Tuple ([E([Xp])], [q]);", {"D(A([]))"}},
      {"A ((E X p) | q)", {0, 0, 0, 0, 0, 0}, "Tuple ([E([Xp])], [q])/0/4 -> Tuple ([E([p])], []);", {"N0"}},
  };
  for (const auto& c : cases) {
    const Game g(c.formula, false);
    const block_position x = g.walk(c.path);
    g.rec.fed->clear();
    EXPECT_EQ(g.describe(x), c.expected) << c.formula << " " << testing::PrintToString(c.path);
    EXPECT_EQ(*g.rec.fed, c.fed) << c.formula << " " << testing::PrintToString(c.path);
  }
}

TEST(BlockTableauGame, AStepFollowsEachABlockWithEveryEBlock) {
  // Two A-blocks and one E-block at a step: one successor per A-block, in
  // the blocks' order, each with the mapped E-block.
  const Game g("A ((A X p) | (A X q) | (E X r))", false);
  block_position x = g.g.game.initial;
  for (int k = 0; k < 12 && !g.g.game.player(x); ++k) x = g.g.game.delta(x).at(0);
  g.rec.fed->clear();
  EXPECT_EQ(g.describe(x), "Tuple ([E([Xr]), A([Xq]), A([Xp])], [])/0/4 -> Tuple ([E([r]), A([q])], []); "
                           "Tuple ([E([r]), A([p])], []);");
  EXPECT_EQ(*g.rec.fed, (std::vector<std::string>{"N1(A([Xq]))", "N1(A([Xp]))"}));
}

TEST(BlockTableauGame, LiteralPropagation) {
  struct Case {
    std::string formula;
    std::string from;  // a Branch head with the literal q among the sequent's
    std::string expected;
    std::vector<std::string> fed;
  };
  const std::vector<Case> cases = {
      // A-blocks.
      {"A ((q | E X p) | q)", "Tuple ([A([q | EXp])], [q])", "Tuple ([A([q | EXp])], [q])/1/4 -> Tuple ([A([EXp])], [q]);",
       {"F(A([q | EXp]),q | EXp)", "D(A([q, EXp]),q)"}},
      {"A ((!q | E X p) | q)", "Tuple ([A([q ==> EXp])], [q])", "Tuple ([A([q ==> EXp])], [q])/1/4 -> TT;", {}},
      {"A ((q | q) | q)", "Tuple ([A([q | q])], [q])", "Tuple ([A([q | q])], [q])/1/4 -> Tuple ([A([])], [q]);",
       {"D(A([q | q]),q | q)"}},
      {"A ((!q & E X p) | q)", "Tuple ([A([!q & EXp])], [q])", "Tuple ([A([!q & EXp])], [q])/1/4 -> Tuple ([A([EXp])], [q]);",
       {"R(A([!q & EXp]),!q & EXp)", "D(A([!q]))"}},
      {"A ((q & E X p) | q)", "Tuple ([A([q & EXp])], [q])", "Tuple ([A([q & EXp])], [q])/1/4 -> Tuple ([A([])], [q]);",
       {"D(A([q & EXp]),q & EXp)"}},
      {"A ((!q & !q) | q)", "Tuple ([A([!q & !q])], [q])", "Tuple ([A([!q & !q])], [q])/1/4 -> TT;", {}},
      // E-blocks.
      {"A ((E (q | X p)) | q)", "Tuple ([E([q | Xp])], [q])", "Tuple ([E([q | Xp])], [q])/1/4 -> Tuple ([E([Xp])], [q]);",
       {"F(E([q | Xp]),q | Xp)", "D(E([q]))"}},
      {"A ((E (!q | X p)) | q)", "Tuple ([E([q ==> Xp])], [q])", "Tuple ([E([q ==> Xp])], [q])/1/4 -> Tuple ([E([])], [q]);",
       {"D(E([q ==> Xp]),q ==> Xp)"}},
      {"A ((E (q | q)) | q)", "Tuple ([E([q | q])], [q])", "Tuple ([E([q | q])], [q])/1/4 -> Tuple ([], [q]);",
       {"D(E([q | q]))"}},
      {"A ((E (!q & X p)) | q)", "Tuple ([E([!q & Xp])], [q])", "Tuple ([E([!q & Xp])], [q])/1/4 -> Tuple ([E([Xp])], [q]);",
       {"F(E([!q & Xp]),!q & Xp)", "D(E([!q, Xp]),!q)"}},
      {"A ((E (q & X p)) | q)", "Tuple ([E([q & Xp])], [q])", "Tuple ([E([q & Xp])], [q])/1/4 -> Tuple ([], [q]);",
       {"D(E([q & Xp]))"}},
      {"A ((E (!q & !q)) | q)", "Tuple ([E([!q & !q])], [q])", "Tuple ([E([!q & !q])], [q])/1/4 -> Tuple ([E([])], [q]);",
       {"D(E([!q & !q]),!q & !q)"}},
  };
  for (const auto& c : cases) {
    const Game g(c.formula, true);
    const block_position x = g.find(c.from);
    g.rec.fed->clear();
    EXPECT_EQ(g.describe(x), c.expected) << c.formula;
    EXPECT_EQ(*g.rec.fed, c.fed) << c.formula;
    // Without propagation a Branch never yields TT at once.
    const Game h(c.formula, false);
    for (const auto& y : h.g.game.delta(h.find(c.from))) EXPECT_NE(h.g.game.format(y), "TT") << c.formula;
  }
}

TEST(BlockTableauGame, LabelsOrderAndInformation) {
  const Game ctl("A X p", false, Ctltableaugame::logic::ctl);
  EXPECT_EQ(ctl.g.game.format(ctl.g.game.initial), "Tuple ([E([EAXp])], [], q0)");
  EXPECT_EQ(ctl.g.game.info.second_hint, std::optional<int>(2));
  EXPECT_FALSE(ctl.g.game.info.first_hint.has_value());
  const Game star("A X p", false);
  EXPECT_EQ(star.g.game.format(star.g.game.initial), "Tuple ([E([EAXp])], [])");
  EXPECT_FALSE(star.g.game.info.second_hint.has_value());
  // TT, then NT by literals, then Tuple by sequent (blocks structurally:
  // E([]) before E([p]) before E([Ep])) and automaton state.
  const Game g("p", false);
  const block_position tt = g.walk({1, 0}), nt = g.walk({0, 0}), t0 = g.walk({}), t1 = g.walk({0}), t2 = g.walk({1});
  const std::vector<block_position> ascending = {tt, nt, t2, t1, t0};
  const auto& cmp = *g.g.game.info.compare;
  for (std::size_t i = 0; i < ascending.size(); ++i)
    for (std::size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(cmp(ascending[i], ascending[j]), i < j ? -1 : (i > j ? 1 : 0)) << i << " " << j;
  const position_value v = Ctltableaugame::describe(g.g, t1);
  EXPECT_EQ(v.kind, position_value::Tuple);
  ASSERT_EQ(v.blocks.size(), 1u);
  EXPECT_FALSE(v.blocks[0].universal);
  EXPECT_EQ(Ctltableaugame::describe(g.g, nt).literals.size(), 1u);
}

TEST(BlockTableauGame, SimplifyUnderAssumedFalseLiterals) {
  const auto d = decompose("((p | q) & (!p | X q)) | (E F r)", false);  // !p | Xq prints as p ==> Xq
  const int p = node_of(*d, "p"), nq = node_of(*d, "!p"), q = node_of(*d, "q");
  struct Case {
    std::string node;
    std::vector<int> literals;
    simplified expected;
  };
  const std::vector<Case> cases = {
      {"p", {p}, simplified::False},
      {"p", {nq}, simplified::True},
      {"p", {q}, simplified::Undecided},
      {"p | q", {p, q}, simplified::False},
      {"p | q", {nq}, simplified::True},
      {"p | q", {p}, simplified::Undecided},
      {"p ==> Xq", {p}, simplified::True},  // !p true
      {"p ==> Xq", {nq}, simplified::Undecided},
      {"(p | q) & (p ==> Xq)", {p, q}, simplified::False},
      {"(p | q) & (p ==> Xq)", {nq}, simplified::Undecided},
      {"EFr", {p, q, nq}, simplified::Undecided},
      {"Xq", {q}, simplified::Undecided},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Ctltableaugame::simplify(*d, c.literals, node_of(*d, c.node)), c.expected) << c.node;
  EXPECT_NE(failure_text([&] { Ctltableaugame::simplify(*d, {}, 999); }), "no failure");
}

// ---------------------------------------------------------------------------
// Counter-models

TEST(CounterModels, StatesAreStepsAndEndsWithTheNegatedLiteralsTrue) {
  // A (!p | q): player 1 has no choice; both literals join the sequent and
  // NT ([q, !p]) is the one state, where p holds.
  const Game g("A ((!p) | q)", false);
  const auto numbered = Qorgames::get_int_cached_initpg<block_position>(g.g.game, nullptr);
  // Player 1 takes the first successor.
  const auto strategy = [&](int n) -> std::optional<int> {
    const auto s = numbered.game.delta(n);
    if (s.empty()) return std::nullopt;
    return s[0];
  };
  const auto ts = Ctltableaugame::extract_counter_model(g.g, numbered.game, strategy, numbered.number_to_position);
  EXPECT_EQ(g.g.game.format(numbered.number_to_position(ts.initial)), "NT ([q, !p])");
  std::vector<std::string> props;
  for (const int p : ts.propositions(ts.initial)) props.push_back(ts.info.format_proposition(p));
  EXPECT_EQ(props, (std::vector<std::string>{"p"}));
  EXPECT_TRUE(ts.delta(ts.initial).empty());
}

TEST(CounterModels, StrategyEntriesAreFoundInSuccessorListsOfAnyOrder) {
  // Successor lists reversed (numbers descending): player 1 following the
  // first successor of the original lists still leads to NT ([p]).
  const Game g("p", false);
  const auto numbered = Qorgames::get_int_cached_initpg<block_position>(g.g.game, nullptr);
  Qorgames::initpg<int> reversed = numbered.game;
  const auto delta = numbered.game.delta;
  reversed.delta = [delta](const int& n) {
    auto s = delta(n);
    std::reverse(s.begin(), s.end());
    return s;
  };
  const auto strategy = [&](int n) -> std::optional<int> { return delta(n).at(0); };
  const auto ts = Ctltableaugame::extract_counter_model(g.g, reversed, strategy, numbered.number_to_position);
  EXPECT_EQ(g.g.game.format(numbered.number_to_position(ts.initial)), "NT ([p])");
}

TEST(CounterModels, BrokenStrategiesFailWithOneLine) {
  const Game g("A X p", false);
  const auto numbered = Qorgames::get_int_cached_initpg<block_position>(g.g.game, nullptr);
  EXPECT_EQ(failure_text([&] {
              Ctltableaugame::extract_counter_model(g.g, numbered.game, [](int) { return std::optional<int>(); },
                                                    numbered.number_to_position);
            }),
            "Counter-model extraction: the strategy gives no successor for node 0 of the decision game.");
  EXPECT_EQ(failure_text([&] {
              Ctltableaugame::extract_counter_model(g.g, numbered.game, [](int) { return std::optional<int>(0); },
                                                    numbered.number_to_position);
            }),
            "Counter-model extraction: the strategy moves from node 0 of the decision game to node 0, which is not a "
            "successor.");
}

} // namespace
