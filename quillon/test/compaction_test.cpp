// The compacted decision games ("comp"): a game in which no cycle of
// positions that the compaction skips is reachable prints as stored below; a
// reachable cycle of skipped positions keeps its own priorities, so that
// model checking gives the same verdicts with and without "comp". End-to-end
// runs of the built program, and random formulas on random systems in the
// procedures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/lmmc/lmmcmodelcheckinggame.hpp"
#include "quillon/src/automata/ltmc/ltmcmodelcheckinggame.hpp"
#include "quillon/src/automata/mmc/mmcmodelcheckinggame.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

const std::string bin = QUILLON_BIN;

using Testsupport::last_line;

namespace systems {
// The header number is the highest state index, not the count. State 0 leads to 2 and 1 and
// carries p, state 1 has no successor and carries q, and state 2 loops without propositions.
const char* const ts1 = "ts 2;\nstart 0;\n0 2,1 p;\n1  q;\n2 2 ;\n";
// Each successor carries its label: state 0 reaches 1 and 2 by a, and 2 also by b. State 1 is
// again a dead end.
const char* const lts1 = "lts 2;\nstart 0;\n0 a:1,b:2,a:2 p;\n1  q;\n2 a:2,b:0 ;\n";
// Exactly one successor per state, for the linear-time logic: the single run is 0, 1, 2, 1, 2 and
// so on.
const char* const ts5 = "ts 2;\nstart 0;\n0 1 p;\n1 2 q;\n2 1 ;\n";
// One state without successors or propositions.
const char* const one = "ts 0;\nstart 0;\n0  ;\n";
const char* const one_labelled = "lts 0;\nstart 0;\n0  ;\n";
} // namespace systems

// One expected printout. The whole standard output is compared, so node numbering and priorities
// count as much as the shape of the game.
struct Stored {
  std::string what;
  // Null for validity, where no system is read.
  const char* system;  // for model checking, read from standard input
  std::vector<std::string> mode;
  std::string formula;
  // After the highest node number and the start node, each row gives node, priority, owner and
  // successors. Thus "21 1 0 21;" is a node of player 0 with priority 1 whose only move is to
  // itself, which player 1 wins because the priority is odd.
  std::string game;
};

// Games without a reachable cycle of skipped positions, as "--printgame -opt
// comp" prints them.
const std::vector<Stored> stored = {
    {"mmc model checking", systems::ts1, {"--modelchecking", "mmc"}, R"f(nu X.mu Y.nu Z.(((p & <>X) | (q & []Y)) | <>Z))f",
     R"f(parity 63;
start 0;
0 0 0 1,2,3;
1 3 1 4,5;
2 3 1 6,7;
3 3 0 8,9;
4 3 0 10;
5 3 0 11,12;
6 3 0 13;
7 3 1 14,15;
8 2 0 16,17,18;
9 2 0 19,20,21;
10 3 0 22;
11 4 0 23,24,25;
12 4 0 26,27,28;
13 3 0 29;
14 3 0 30,31,32;
15 3 0 33,34,35;
16 2 1 36,37;
17 2 1 38,39;
18 2 0 8;
19 2 1 40,41;
20 2 1 42,43;
21 1 0 21;
22 0 0 22;
23 4 1 44,45;
24 4 1 46,47;
25 4 0 8;
26 4 1 48,49;
27 4 1 50,51;
28 1 0 28;
29 1 0 29;
30 3 1 52,53;
31 3 1 54,55;
32 3 0 8;
33 3 1 56,57;
34 3 1 58,59;
35 1 0 35;
36 2 0 60;
37 2 0 11;
38 2 0 60;
39 2 1 14;
40 2 0 60;
41 1 0 41;
42 2 0 61;
43 0 1 43;
44 4 0 62;
45 4 0 11;
46 4 0 62;
47 4 1 14;
48 4 0 62;
49 1 0 49;
50 4 0 63;
51 0 1 51;
52 3 0 13;
53 3 0 11;
54 3 0 13;
55 3 1 14;
56 3 0 13;
57 1 0 57;
58 3 0 10;
59 0 1 59;
60 2 0 29;
61 2 0 22;
62 4 0 29;
63 4 0 22;
)f"},
    {"lmmc model checking", systems::lts1, {"--modelchecking", "lmmc"}, R"f(nu X.mu Y.((p & <a>X) | (q & [b]Y) | <b>Y))f",
     R"f(parity 37;
start 0;
0 0 0 1,2,3;
1 1 1 4,5;
2 1 1 6,7;
3 1 0 8;
4 1 0 9;
5 1 0 10,11;
6 1 0 12;
7 1 1 8;
8 1 0 13,14,15;
9 1 0 16;
10 2 0 17,18,19;
11 2 0 20,21,22;
12 1 0 12;
13 1 1 23,24;
14 1 1 25,26;
15 1 0 27;
16 0 0 16;
17 2 1 28,29;
18 2 1 30,31;
19 2 0 27;
20 2 1 32,33;
21 2 1 34,35;
22 1 0 22;
23 1 0 12;
24 1 0 10;
25 1 0 12;
26 1 1 27;
27 1 0 1,2,3;
28 2 0 36;
29 2 0 10;
30 2 0 36;
31 2 1 27;
32 2 0 36;
33 1 0 33;
34 2 0 37;
35 0 1 35;
36 2 0 12;
37 2 0 16;
)f"},
    {"ltmc model checking", systems::ts5, {"--modelchecking", "ltmc"}, R"f(nu X.mu Y.((p & ()X) | (q & ()Y) | ()(Y & X)))f",
     R"f(parity 46;
start 0;
0 0 0 1,2,3;
1 1 1 4,5;
2 1 1 6,7;
3 1 0 8;
4 1 0 9;
5 1 0 10;
6 1 0 11;
7 1 0 12;
8 0 1 10,12;
9 1 0 13;
10 2 0 14,15,16;
11 1 0 11;
12 1 0 17,18,19;
13 0 0 13;
14 2 1 20,21;
15 2 1 22,23;
16 2 0 24;
17 1 1 25,26;
18 1 1 27,28;
19 1 0 24;
20 2 0 29;
21 2 0 30;
22 2 0 31;
23 2 0 32;
24 0 1 30,32;
25 1 0 11;
26 1 0 30;
27 1 0 9;
28 1 0 32;
29 2 0 11;
30 2 0 33,34,35;
31 2 0 13;
32 1 0 36,37,38;
33 2 1 39,40;
34 2 1 41,42;
35 2 0 8;
36 1 1 43,44;
37 1 1 45,46;
38 1 0 8;
39 2 0 29;
40 2 0 10;
41 2 0 29;
42 2 0 12;
43 1 0 11;
44 1 0 10;
45 1 0 11;
46 1 0 12;
)f"},
    {"mmc validity", nullptr, {"--validity", "mmc"}, R"f(mu X.(p | X) | nu Y.(<>Y & [](q | Y)))f",
     R"f(parity 19;
start 0;
0 0 1 1,2;
1 1 0 3;
2 1 0 4;
3 1 1 5,6;
4 1 0 4;
5 1 0 7;
6 1 0 8;
7 1 1 9,10;
8 1 0 8;
9 1 0 11;
10 1 0 8;
11 1 1 12,13;
12 99 0 14;
13 99 0 8;
14 1 1 15,16;
15 97 0 17;
16 97 0 8;
17 102 1 18,19;
18 102 0 14;
19 102 0 8;
)f"},
    {"mmc validity, woguarded", nullptr, {"--validity", "mmc", "-opt", "woguarded"}, R"f(mu X.(p | X) | nu Y.(<>Y & [](q | Y)))f",
     R"f(parity 21;
start 0;
0 0 0 1,2;
1 1 1 3;
2 1 0 2;
3 1 0 4,5;
4 1 1 3;
5 1 1 6,7;
6 1 0 8;
7 1 0 9;
8 1 1 10,11;
9 1 0 9;
10 1 0 12;
11 1 0 13;
12 1 1 14,15;
13 1 0 13;
14 37 0 16;
15 37 0 13;
16 1 1 17,18;
17 35 0 19;
18 35 0 13;
19 40 1 20,21;
20 40 0 16;
21 40 0 13;
)f"},
    {"lmmc validity", nullptr, {"--validity", "lmmc"}, R"f((mu X.(p | <a>X)) | (nu Y.(!p & [a]Y)))f",
     R"f(parity 7;
start 0;
0 0 1 1,2;
1 1 0 3;
2 1 0 4;
3 0 0 3;
4 1 1 5,6;
5 36 0 3;
6 36 0 7;
7 36 1 5,6;
)f"},
    {"ltmc validity", nullptr, {"--validity", "ltmc"}, R"f(nu X.mu Y.((p & ()X) | ()Y))f",
     R"f(parity 29;
start 0;
0 0 1 1,2;
1 1 0 3;
2 1 0 4;
3 1 1 5,6;
4 1 1 7,8;
5 1 0 9;
6 1 0 10;
7 1 0 11;
8 1 0 4;
9 25 1 12,13;
10 1 1 14,15;
11 1 1 16,17;
12 28 0 9;
13 28 0 10;
14 1 0 18;
15 1 0 10;
16 1 0 19;
17 1 0 10;
18 25 1 20,21;
19 25 1 22,23;
20 25 0 24;
21 25 0 25;
22 28 0 19;
23 28 0 10;
24 23 1 26,27;
25 28 1 28,29;
26 26 0 24;
27 26 0 25;
28 28 0 18;
29 28 0 10;
)f"},
    {"pdl validity", nullptr, {"--validity", "pdl"}, R"f(<(a|b)^*>p ==> <(a^*.b^*)^*>p)f",
     R"f(parity 8;
start 0;
0 0 1 1,2,3;
1 1 0 4;
2 1 0 5;
3 1 0 6;
4 0 0 4;
5 0 1 4,7,8;
6 0 1 4,7,8;
7 0 0 5;
8 0 0 6;
)f"},
    {"ctl validity", nullptr, {"--validity", "ctl"}, R"f((E F p) & (E F q) ==> (E F (p & q)))f",
     R"f(parity 20;
start 0;
0 0 1 1,2,3,4,5;
1 1 0 6;
2 1 0 7;
3 1 0 7,8;
4 1 0 7,8;
5 1 0 9;
6 0 0 6;
7 0 1 1,6,10,11,12;
8 1 1 1,13,14,15;
9 0 1 1,6,13,16,17;
10 1 0 18;
11 0 0 7;
12 0 0 7;
13 1 0 18;
14 1 0 9;
15 1 0 9;
16 0 0 9;
17 0 0 9;
18 1 1 1,19,20;
19 1 0 18;
20 1 0 18;
)f"},
};

TEST(CompactedGamesProgram, GamesWithoutSkippedCyclesPrintAsStored) {
  for (const auto& s : stored) {
    std::vector<std::string> args = s.mode;
    // Only entries with a system ask for standard input.
    if (s.system) args.push_back("-stts");
    // The entry that already has "-opt woguarded" passes "-opt" a second time here, so both
    // options are in force. The formula goes last, behind all the options.
    args.insert(args.end(), {"-opt", "comp", "--printgame", s.formula});
    // The string is built only in the branch where the pointer is set, since a std::string must
    // not be made from null.
    const auto r = s.system ? Testsupport::run_program(bin, args, std::string(s.system))
                            : Testsupport::run_program(bin, args);
    // A failed run ends the test at once, while a differing game only marks the failure and lets
    // the remaining entries be compared.
    ASSERT_EQ(r.status, 0) << s.what << ": " << r.err;
    EXPECT_EQ(r.out, s.game) << s.what;
  }
}

// A fixpoint variable that returns to itself through a conjunction, with no
// modal step, inside another fixpoint (the conjunction belongs to player 1,
// the variables to player 0): the cycle's own priority decides, not that of
// the fixpoint around it.
TEST(CompactedGamesProgram, ACycleThroughAConjunctionInsideAnotherFixpoint) {
  struct Case {
    std::string logic;
    const char* system;
    std::string formula;
    // The expected answer at state 0, which must be the same with and without compaction.
    bool model;
  };
  // The one state of the small systems has no p, so the right-hand side decides. There mu Z.(Z &
  // tt) holds nowhere although a nu surrounds it, and nu Z.(Z & tt) holds everywhere although a mu
  // does. In the last case the mu over Z holds only at state 1, through q, while p holds only at
  // state 0, so the conjunction is empty.
  const std::vector<Case> cases = {
      {"mmc", systems::one, "p | nu X.mu Z.(Z & tt)", false},
      {"mmc", systems::one, "p | mu X.nu Z.(Z & tt)", true},
      {"lmmc", systems::one_labelled, "p | nu X.mu Z.(Z & tt)", false},
      {"lmmc", systems::one_labelled, "p | mu X.nu Z.(Z & tt)", true},
      {"ltmc", systems::one, "p | nu X.mu Z.(Z & tt)", false},
      {"ltmc", systems::one, "p | mu X.nu Z.(Z & tt)", true},
      {"mmc", systems::ts1, "nu X.(p & mu Z.((Z & <>X) | q))", false},
  };
  for (const auto& c : cases)
    for (const bool comp : {false, true}) {
      std::vector<std::string> args{"--modelchecking", c.logic, "-stts", "--torvane", "recursive"};
      if (comp) args.insert(args.end(), {"-opt", "comp"});
      args.push_back(c.formula);
      const auto r = Testsupport::run_program(bin, args, std::string(c.system));
      // Both verdicts end with status 0: the status tells whether the run worked, and the answer
      // is in the last line of standard error.
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(last_line(r.err), c.model ? "Transition system is a model of the formula!"
                                          : "Transition system is no model of the formula!")
          << c.logic << " " << c.formula << (comp ? " comp" : "");
    }
}

// ---------------------------------------------------------------------------
// Random formulas on random systems

Decisionprocedures::meta_formula meta(const std::string& text) {
  // Formulas stay texts until here, so that one generated text can go both to the procedures and
  // to the reference semantics.
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

Decisionprocedures::channel_triple quiet() {
  // New channels at every call, so no two checks share one.
  return {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
          Qormessage::add_anonymous_root_channel()};
}

// Whether the procedure's game, solved by the library's recursive solver,
// says the system is a model.
bool is_model(const Decisionprocedures::modelchecking_result& r) {
  // The procedure hands back an on-the-fly game; the solver needs it spelled out, and its winner
  // array is indexed by the node numbers that the verdict asks about.
  const auto game = Qorgames::build_explicit_initpg(r.game, nullptr);
  const std::vector<int> winners = Torvane::solve_explicit("recursive", game.game).first;
  // What the verdict returns tests false when the system is a model, hence the negation.
  return !r.verdict([&](int v) -> std::optional<bool> {
    const int w = winners.at(static_cast<std::size_t>(v));
    // Winners 0, 1 and -1 become true, false and no answer. Without this line an unsolved node
    // would count as a win for player 1.
    if (w < 0) return std::nullopt;
    return w == 0;
  });
}

// The enumerators' values are added to the seed and printed in the trace, so reordering them
// changes the random cases of each logic.
enum class logic { mmc, lmmc, ltmc };

// Formulas and systems draw from the same engine, so an added or removed draw anywhere changes all
// later cases. The test initialises the fields by position: engine first, then logic.
struct Generator {
  std::mt19937_64 rng;
  logic l;
  // Gives 0 to n - 1; n must be positive. The remainder is taken unsigned, so the result cannot be
  // negative.
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

  // Nested fixpoints whose variables often return through conjunctions and
  // disjunctions without a modal step; binder names are reused.
  std::string formula(int depth, std::vector<std::string>& bound) {
    // A leaf comes at depth 0 or by a chance of one in five; each recursive call lowers the depth,
    // so generation ends.
    if (depth == 0 || pick(5) == 0) {
      // Inside a binder, two leaves in three are variables. A name bound twice means its innermost
      // binder, whichever position was picked.
      if (!bound.empty() && pick(3) != 0) return bound[static_cast<std::size_t>(pick(static_cast<int>(bound.size())))];
      switch (pick(4)) {
        case 0: return pick(2) ? "tt" : "ff";
        // Negation is put on propositions only, so every variable stays positive, as the fixpoints
        // need.
        case 1: return pick(2) ? "!p" : "!q";
        default: return pick(2) ? "p" : "q";
      }
    }
    // Four of the seven outcomes are fixpoints and only one is a modality, which makes cycles
    // without a modal step frequent.
    switch (pick(7)) {
      case 0: return "(" + formula(depth - 1, bound) + " & " + formula(depth - 1, bound) + ")";
      case 1: return "(" + formula(depth - 1, bound) + " | " + formula(depth - 1, bound) + ")";
      case 2: return "(" + modality() + formula(depth - 1, bound) + ")";
      default: {
        const std::string name = std::string(1, "XYZ"[pick(3)]);
        // The name is in scope only while the body is generated. Popping it leaves the list as the
        // caller had it, so a sibling operand never uses a variable that is not bound around it.
        bound.push_back(name);
        const std::string body = formula(depth - 1, bound);
        bound.pop_back();
        // The explicit string starts the concatenation, since two character pointers cannot be
        // added.
        return std::string("(") + (pick(2) ? "mu " : "nu ") + name + "." + body + ")";
      }
    }
  }
  std::string modality() {
    // The linear-time logic has a single next operator, so nothing is drawn for it.
    if (l == logic::ltmc) return "()";
    const bool box = pick(2);
    if (l == logic::mmc) return box ? "[]" : "<>";
    const std::string label(1, "ab"[pick(2)]);
    return box ? "[" + label + "]" : "<" + label + ">";
  }
  // At most three states; in the linear-time case at most one successor each.
  std::string system() {
    const int states = 1 + pick(3);
    // One to three states; three of them give the header "ts 2;", as the number is the highest
    // index.
    std::string out = std::string(l == logic::lmmc ? "lts " : "ts ") + std::to_string(states - 1) + ";\nstart 0;\n";
    for (int s = 0; s < states; ++s) {
      std::string succ;
      for (int t = 0; t < states; ++t) {
        // In the linear-time case targets are skipped once one is chosen, and before that with a
        // chance of one in three. With three states, target 0 is thus taken in 2/3 of the cases, 1
        // in 2/9, 2 in 2/27, and 1/27 have no successor. The other logics take each target with
        // even chance.
        if (l == logic::ltmc ? !succ.empty() || pick(3) == 0 : pick(2) != 0) continue;
        if (!succ.empty()) succ += ",";
        // One label is drawn per chosen target, so a pair of states is never joined by both
        // labels.
        if (l == logic::lmmc) succ += std::string(1, "ab"[pick(2)]) + ":";
        succ += std::to_string(t);
      }
      std::string props = pick(2) ? "p" : "";
      // The comma is needed only after p: the outcomes are nothing, "p", "q" and "p,q".
      if (pick(2)) props += props.empty() ? "q" : ",q";
      // Both blanks are written even around empty parts. State 1 with successors 0 and 2 and both
      // propositions gives "1 0,2 p,q;", and a bare state 0 gives "0  ;".
      out += std::to_string(s) + " " + succ + " " + props + ";\n";
    }
    return out;
  }
};

Decisionprocedures::modelchecking_result check(logic l, const std::string& formula, const std::string& system,
                                               const std::vector<std::string>& options) {
  // The stream ends with this function, before is_model expands the returned game, so the system
  // has to be read by the time the procedure returns.
  std::istringstream in(system);
  switch (l) {
    case logic::mmc: return Mmcmodelcheckinggame::modelchecking_proc(meta(formula), in, options, quiet());
    case logic::lmmc: return Lmmcmodelcheckinggame::modelchecking_proc(meta(formula), in, options, quiet());
    default: return Ltmcmodelcheckinggame::modelchecking_proc(meta(formula), in, options, quiet());
  }
}

// The expected answer comes from the reference semantics in the test support. Comparing the two
// runs only with each other would miss a mistake they have in common.
bool meaning(logic l, const std::string& formula, const std::string& system) {
  switch (l) {
    case logic::mmc: return Mmcreference::holds(formula, system);
    case logic::lmmc: return Lmmcreference::holds(formula, system);
    // The linear-time reference lives beside the labelled one.
    default: return Lmmcreference::ltmc_holds(formula, system);
  }
}

TEST(CompactedGames, ModelCheckingVerdictsAgreeWithAndWithoutCompaction) {
  // The procedures run inside the test process here, so start-up has to be done in it, and only
  // once; the tests above start the program instead.
  static const bool started = (Quillon::startup(), true);
  (void)started;
  const std::uint64_t seed = 20240722;
  for (const logic l : {logic::mmc, logic::lmmc, logic::ltmc}) {
    // Each logic gets its own engine, seeded with the seed plus 0, 1 or 2, so its cases do not
    // depend on how many rounds the logics before it ran.
    Generator gen{std::mt19937_64(seed + static_cast<std::uint64_t>(l)), l};
    for (int round = 0; round < 500; ++round) {
      // Starting with no binders makes every generated formula closed.
      std::vector<std::string> bound;
      const std::string f = gen.formula(4, bound);
      const std::string ts = gen.system();
      // The trace holds the full formula and system, so a failing case can be replayed by hand
      // without the generator.
      SCOPED_TRACE("seed " + std::to_string(seed) + " logic " + std::to_string(static_cast<int>(l)) + " round " +
                   std::to_string(round) + ": " + f + " on\n" + ts);
      const bool expected = meaning(l, f, ts);
      // Both runs are held against the reference, so a failure shows whether the plain game, the
      // compacted one or both are off.
      EXPECT_EQ(is_model(check(l, f, ts, {})), expected);
      EXPECT_EQ(is_model(check(l, f, ts, {"comp"})), expected);
    }
  }
}

} // namespace
