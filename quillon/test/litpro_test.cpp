// Literal propagation ("litpro") in the validity games: a run with it gives
// the verdict of the same run without it, in every logic that reads the
// option, with and without "woguarded" and "comp", and every printed
// (counter-)model checks. A move that feeds the automaton two letters (a
// disjunction with one false side, a CTL branch keeping one side) once hid
// the priority of the state between them. Random formulas through the
// procedures, judged by the reference semantics; fixed formulas and stored
// games end to end through the built program.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/ctl/ctlvaliditygame.hpp"
#include "quillon/src/automata/ctlstar/ctlstarvaliditygame.hpp"
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"
#include "quillon/src/automata/ltmc/ltmcvaliditygame.hpp"
#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"
#include "quillon/src/automata/pdl/pdlvaliditygame.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/ctlreference.hpp"
#include "quillon/test/support/ctltesting.hpp"
#include "quillon/test/support/lmmcreference.hpp"
#include "quillon/test/support/mmcreference.hpp"
#include "quillon/test/support/pdlreference.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

const std::string bin = QUILLON_BIN;

// ---------------------------------------------------------------------------
// Formulas misjudged while the state between the two letters went unseen

TEST(LiteralPropagationProgram, FormulasOnceMisjudgedGetTheirVerdicts) {
  struct Case {
    std::string mode, logic;
    bool woguarded;
    std::string formula, verdict;
  };
  // nu X.(p | [](Y | X)) holds everywhere, so the first three are
  // []ff | nu Y.<>tt (or its linear-time form); the last three are
  // unsatisfiable, Y being a least fixpoint that returns to itself.
  const std::vector<Case> cases = {
      {"--validity", "mmc", false, "[]ff | nu Y.<>(nu X.(p | [](Y | X)))", "Formula is valid!"},
      {"--validity", "lmmc", false, "[a]ff | nu Y.<a>(nu X.(p | [a](Y | X)))", "Formula is valid!"},
      {"--validity", "ltmc", false, "nu Y.()(nu X.(p | ()(Y | X)))", "Formula is valid!"},
      {"--satisfiability", "mmc", true, "mu Y.(Y | ((tt & Y) & (tt & <>tt)))", "Formula is unsatisfiable!"},
      {"--satisfiability", "lmmc", true, "mu Y.(Y | ((tt & Y) & (tt & <a>tt)))", "Formula is unsatisfiable!"},
      {"--satisfiability", "ltmc", true, "mu Y.(Y | ((tt & Y) & (tt & ()tt)))", "Formula is unsatisfiable!"},
  };
  for (const auto& c : cases)
    for (const bool litpro : {true, false})
      for (const bool comp : {false, true}) {
        std::vector<std::string> args{c.mode, c.logic, "--torvane", "recursive", "--generatemodel"};
        if (litpro) args.insert(args.end(), {"-opt", "litpro"});
        if (c.woguarded) args.insert(args.end(), {"-opt", "woguarded"});
        if (comp) args.insert(args.end(), {"-opt", "comp"});
        args.push_back(c.formula);
        SCOPED_TRACE(testing::PrintToString(args));
        const auto r = Testsupport::run_program(bin, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Testsupport::last_line(r.err), c.verdict) << r.err;
        EXPECT_EQ(r.out, "");
      }
}

// ---------------------------------------------------------------------------
// Games in which no move feeds two letters print as they did

struct Stored {
  std::string what;
  std::vector<std::string> mode;
  std::string formula;
  std::string game;
};

// Printed with "-opt litpro --printgame" before the change; literal
// propagation applies in each (the games differ from those without it), but
// never by a move that feeds the automaton two letters.
const std::vector<Stored> stored = {
    {"mmc",
     {"--validity", "mmc"},
     R"f(nu X.((p & []X) | !p))f",
     R"f(parity 15;
start 0;
0 13 1 1;
1 1 1 2;
2 1 1 3;
3 1 0 4;
4 1 1 5;
5 1 1 6;
6 1 1 7;
7 1 0 8;
8 9 1 9;
9 1 1 10;
10 1 1 11;
11 1 0 12;
12 12 1 13;
13 1 1 14;
14 1 1 15;
15 1 0 8;
)f"},
    {"mmc, comp",
     {"--validity", "mmc", "-opt", "comp"},
     R"f(nu X.((p & []X) | !p))f",
     R"f(parity 7;
start 0;
0 0 1 1;
1 1 0 2;
2 1 1 3;
3 1 0 4;
4 9 1 5;
5 9 0 6;
6 12 1 7;
7 12 0 4;
)f"},
    {"mmc",
     {"--validity", "mmc"},
     R"f(mu X.((q & <>X) | !q) | nu Y.(p & [](Y | (q & !p))))f",
     R"f(parity 48;
start 0;
0 57 1 1;
1 1 1 2;
2 1 1 3;
3 1 1 4;
4 1 1 5;
5 1 1 6,7;
6 1 0 8;
7 1 0 9;
8 1 0 8;
9 1 1 10;
10 1 1 11;
11 1 1 12;
12 1 1 13;
13 1 1 14;
14 1 1 15;
15 1 1 16;
16 1 1 17;
17 1 1 18;
18 1 0 19;
19 1 1 20;
20 1 1 21;
21 1 1 22;
22 1 1 23;
23 1 1 24;
24 53 1 25;
25 1 1 26;
26 1 1 27;
27 1 1 28;
28 1 0 29;
29 1 1 30;
30 1 1 31;
31 1 1 32;
32 1 1 33;
33 1 1 34;
34 51 1 35;
35 1 1 36;
36 1 1 37;
37 1 1 38;
38 1 0 39;
39 56 1 40;
40 1 1 41;
41 1 1 42;
42 1 1 43;
43 1 1 44;
44 53 1 45;
45 1 1 46;
46 1 1 47;
47 1 1 48;
48 1 0 29;
)f"},
    {"mmc satisfiability",
     {"--satisfiability", "mmc"},
     R"f(p & nu X.(mu Y.(!p | <>Y) & []X))f",
     R"f(parity 25;
start 0;
0 37 1 1;
1 1 1 2;
2 1 1 3;
3 1 1 4;
4 1 1 5;
5 1 0 6;
6 1 1 7;
7 36 1 8;
8 1 1 9;
9 1 1 10,11;
10 1 0 12;
11 1 0 13;
12 1 0 12;
13 33 1 14;
14 34 1 15;
15 1 1 16;
16 1 1 17,18;
17 1 0 12;
18 1 0 19;
19 31 1 20;
20 36 1 21;
21 1 1 22;
22 1 1 23,24;
23 1 0 12;
24 1 0 25;
25 33 1 14;
)f"},
    {"mmc, woguarded",
     {"--validity", "mmc", "-opt", "woguarded"},
     R"f((mu Y.((Y & p) | []Y)) | !p)f",
     R"f(parity 15;
start 0;
0 15 1 1;
1 1 0 2,3;
2 1 1 4;
3 1 0 3;
4 1 1 5;
5 1 0 6,7;
6 1 1 4;
7 1 0 8;
8 1 0 9,10;
9 1 1 11;
10 1 0 10;
11 1 1 12,13;
12 1 0 14,15;
13 1 0 8;
14 1 1 11;
15 1 0 8;
)f"},
    {"mmc, woguarded comp",
     {"--validity", "mmc", "-opt", "woguarded", "-opt", "comp"},
     R"f((mu Y.((Y & p) | []Y)) | !p)f",
     R"f(parity 13;
start 0;
0 0 1 1;
1 1 0 2,3;
2 1 1 4;
3 1 0 3;
4 1 0 5,6;
5 1 1 4;
6 1 0 7;
7 1 0 8,9;
8 1 1 10,11;
9 1 0 9;
10 1 0 7;
11 1 0 12,13;
12 1 1 10,11;
13 1 0 7;
)f"},
    {"lmmc",
     {"--validity", "lmmc"},
     R"f(nu X.((p & [a]X & [b](q & !p)) | !p))f",
     R"f(parity 28;
start 0;
0 21 1 1;
1 1 1 2;
2 1 1 3;
3 1 1 4,5;
4 1 0 6;
5 1 0 7;
6 1 1 8;
7 1 1 9,10;
8 1 1 11;
9 1 0 9;
10 1 0 10;
11 1 1 12;
12 1 1 13,14;
13 1 0 15;
14 1 0 16;
15 17 1 17;
16 1 1 9,10;
17 1 1 18;
18 1 1 19;
19 1 1 20,21;
20 1 0 22;
21 1 0 23;
22 20 1 24;
23 20 1 9,10;
24 1 1 25;
25 1 1 26;
26 1 1 27,28;
27 1 0 15;
28 1 0 16;
)f"},
    {"lmmc, woguarded",
     {"--validity", "lmmc", "-opt", "woguarded"},
     R"f((mu Y.((Y & p) | [a]Y)) | !p)f",
     R"f(parity 15;
start 0;
0 15 1 1;
1 1 0 2,3;
2 1 1 4;
3 1 0 3;
4 1 1 5;
5 1 0 6,7;
6 1 1 4;
7 1 0 8;
8 1 0 9,10;
9 1 1 11;
10 1 0 10;
11 1 1 12,13;
12 1 0 14,15;
13 1 0 8;
14 1 1 11;
15 1 0 8;
)f"},
    {"ltmc",
     {"--validity", "ltmc"},
     R"f(nu X.((p & ()X) | !p) | mu Y.(q | ()Y))f",
     R"f(parity 30;
start 0;
0 45 1 1;
1 1 1 2;
2 1 1 3;
3 1 1 4;
4 1 1 5;
5 1 1 6;
6 1 0 7;
7 1 1 8;
8 1 1 9;
9 1 1 10;
10 1 1 11;
11 1 1 12;
12 1 1 13;
13 1 1 14;
14 1 0 15;
15 41 1 16;
16 1 1 17;
17 1 1 18;
18 1 1 19;
19 1 1 20;
20 1 1 21;
21 1 1 22;
22 1 0 23;
23 44 1 24;
24 1 1 25;
25 1 1 26;
26 1 1 27;
27 1 1 28;
28 1 1 29;
29 1 1 30;
30 1 0 15;
)f"},
    {"ltmc, woguarded",
     {"--validity", "ltmc", "-opt", "woguarded"},
     R"f((mu Y.((Y & p) | ()Y)) | !p)f",
     R"f(parity 15;
start 0;
0 15 1 1;
1 1 0 2,3;
2 1 1 4;
3 1 0 3;
4 1 1 5;
5 1 0 6,7;
6 1 1 4;
7 1 0 8;
8 1 0 9,10;
9 1 1 11;
10 1 0 10;
11 1 1 12,13;
12 1 0 14,15;
13 1 0 8;
14 1 1 11;
15 1 0 8;
)f"},
    {"pdl, ann",
     {"--validity", "pdl", "-opt", "ann"},
     R"f([a^*]((p & [b]q) | !p))f",
     R"f(parity 6;
start 0;
0 1 1 1,2 "Tuple ([[a^*]((p & [b]q) | !p)], ({<WAITING>},{}))";
1 0 1 3 "Tuple ([(p & [b]q) | !p], ({<WAITING>, (p & [b]q) | !p},{(p & [b]q) | !p}))";
2 0 0 4 "Tuple ([[a][a^*]((p & [b]q) | !p)], ({<WAITING>, [a][a^*]((p & [b]q) | !p)},{[a][a^*]((p & [b]q) | !p)}))";
3 0 1 5 "Tuple ([p & [b]q, !p], ({<WAITING>, p & [b]q, !p},{p & [b]q, !p}))";
4 0 1 1,2 "Tuple ([[a^*]((p & [b]q) | !p)], ({<WAITING>, [a^*]((p & [b]q) | !p)},{[a^*]((p & [b]q) | !p)}))";
5 0 0 6 "Tuple ([[b]q, !p], ({<WAITING>, !p, [b]q},{!p, [b]q}))";
6 1 0 6 "NT ([q])";
)f"},
    {"ctl",
     {"--validity", "ctl"},
     R"f(!p | (A F (p & !p)) | (E X q))f",
     R"f(parity 39;
start 0;
0 1 1 1,2;
1 1 1 3;
2 1 1 4;
3 1 1 5,6;
4 0 0 4;
5 1 1 7;
6 1 1 4;
7 1 1 8,9;
8 1 1 10,11;
9 1 1 4;
10 1 1 12,13;
11 1 1 4;
12 1 1 14;
13 1 1 15;
14 1 1 4;
15 1 0 16;
16 1 1 17,18;
17 1 1 19,20;
18 1 1 4;
19 1 1 21,22;
20 1 1 23,24;
21 1 1 25;
22 1 1 26;
23 1 1 27;
24 1 1 28;
25 1 1 4;
26 1 1 4;
27 1 0 29;
28 1 0 29;
29 1 1 30,31;
30 1 1 32,33;
31 1 1 34,35;
32 1 1 36;
33 1 1 37;
34 1 1 38;
35 1 1 39;
36 1 1 4;
37 1 1 4;
38 1 0 29;
39 1 0 29;
)f"},
    {"ctlstar",
     {"--validity", "ctlstar"},
     R"f(!p | (A F (p & !p)) | (E X q))f",
     R"f(parity 39;
start 0;
0 983043 1 1,2;
1 1 1 3;
2 1 1 4;
3 983042 1 5,6;
4 0 0 4;
5 983039 1 7;
6 983042 1 4;
7 983040 1 8,9;
8 983042 1 10,11;
9 983040 1 4;
10 983040 1 12,13;
11 983040 1 4;
12 983040 1 14;
13 983040 1 15;
14 983040 1 4;
15 983040 0 16;
16 983040 1 17,18;
17 983041 1 19,20;
18 983040 1 4;
19 1 1 21,22;
20 1 1 23,24;
21 1 1 25;
22 1 1 26;
23 1 1 27;
24 1 1 28;
25 1 1 4;
26 1 1 4;
27 1 0 29;
28 1 0 29;
29 1 1 30,31;
30 1 1 32,33;
31 1 1 34,35;
32 1 1 36;
33 1 1 37;
34 1 1 38;
35 1 1 39;
36 1 1 4;
37 1 1 4;
38 1 0 29;
39 1 0 29;
)f"},
};

TEST(LiteralPropagationProgram, GamesWithoutTwoLetterMovesPrintAsStored) {
  for (const auto& s : stored) {
    std::vector<std::string> args = s.mode;
    args.insert(args.end(), {"-opt", "litpro", "--printgame", s.formula});
    const auto r = Testsupport::run_program(bin, args);
    ASSERT_EQ(r.status, 0) << s.what << ": " << r.err;
    EXPECT_EQ(r.out, s.game) << s.what << ": " << s.formula;
  }
}

// ---------------------------------------------------------------------------
// Random formulas through the procedures

enum class logic { mmc, lmmc, ltmc, pdl, ctl, ctlstar };

const char* name(logic l) {
  switch (l) {
    case logic::mmc: return "mmc";
    case logic::lmmc: return "lmmc";
    case logic::ltmc: return "ltmc";
    case logic::pdl: return "pdl";
    case logic::ctl: return "ctl";
    default: return "ctlstar";
  }
}

Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

Decisionprocedures::channel_triple quiet() {
  return {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
          Qormessage::add_anonymous_root_channel()};
}

Decisionprocedures::validity_result procedure(logic l, const std::string& formula,
                                              const std::vector<std::string>& options) {
  switch (l) {
    case logic::mmc: return Mmcvaliditygame::validity_proc(meta(formula), options, quiet());
    case logic::lmmc: return Lmmcvaliditygame::validity_proc(meta(formula), options, quiet());
    case logic::ltmc: return Ltmcvaliditygame::validity_proc(meta(formula), options, quiet());
    case logic::pdl: return Pdlvaliditygame::validity_proc(meta(formula), options, quiet());
    case logic::ctl: return Ctlvaliditygame::validity_proc(meta(formula), options, quiet());
    default: return Ctlstarvaliditygame::validity_proc(meta(formula), options, quiet());
  }
}

struct Decided {
  bool valid = false;
  std::optional<std::string> model; // the printed counter-model, when there is one
};

// Explored, solved by the library's recursive solver, judged.
Decided decide(logic l, const std::string& formula, const std::vector<std::string>& options) {
  const auto r = procedure(l, formula, options);
  const auto game = Qorgames::build_explicit_initpg(r.game, nullptr);
  const auto [winners, strategy] = Torvane::solve_explicit("recursive", game.game);
  const auto verdict = r.verdict(Ctltesting::winners_of(winners), Ctltesting::strategy_of(strategy));
  Decided d;
  d.valid = std::holds_alternative<Decisionprocedures::Valid>(verdict);
  if (const auto* m = std::get_if<Decisionprocedures::FalsifiableWithModel>(&verdict)) {
    d.model.emplace();
    m->printer([&d](const std::string& s) { *d.model += s; });
  }
  return d;
}

// Whether the formula holds at the initial state of the printed system.
bool holds(logic l, const std::string& formula, const std::string& system) {
  switch (l) {
    case logic::mmc: return Mmcreference::holds(formula, system);
    case logic::lmmc: return Lmmcreference::holds(formula, system);
    case logic::pdl: return Pdlreference::holds(formula, system);
    default: return Ctlreference::holds(formula, system);
  }
}

// Small formulas with nested fixpoints (iterations, temporal operators),
// literals and constants at branch positions: so a sequent often holds a
// literal while a branch with that literal (or a constant) on one side is
// decomposed. For the mu-calculi also loops (below).
struct Generator {
  std::mt19937_64 rng;
  logic l;
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

  std::string literal() {
    static const char* const literals[] = {"p", "!p", "q", "!q", "p", "!p", "tt", "ff"};
    return literals[pick(8)];
  }

  std::string formula(int depth) {
    std::vector<std::string> bound;
    switch (l) {
      case logic::pdl: return pdl(depth);
      case logic::ctl: return ctl(depth);
      case logic::ctlstar: return pick(2) ? ctl(depth) : "(" + literal() + ") | (E (" + path(depth) + "))";
      default: return mu(depth, bound);
    }
  }

  // A literal on one side of a branch, the other side given.
  std::string with_literal(const std::string& f) {
    switch (pick(3)) {
      case 0: return "(" + literal() + " | " + f + ")";
      case 1: return "(" + f + " | " + literal() + ")";
      default: return "(" + literal() + " & " + f + ")";
    }
  }

  std::string mu(int depth, std::vector<std::string>& bound) {
    if (depth == 0 || pick(6) == 0) {
      if (!bound.empty() && pick(2)) return bound[static_cast<std::size_t>(pick(static_cast<int>(bound.size())))];
      return literal();
    }
    switch (pick(9)) {
      case 0:
      case 1: return with_literal(mu(depth - 1, bound));
      case 2: return "(" + mu(depth - 1, bound) + " | " + mu(depth - 1, bound) + ")";
      case 3: return "(" + mu(depth - 1, bound) + " & " + mu(depth - 1, bound) + ")";
      case 4:
      case 5: return "(" + modality() + mu(depth - 1, bound) + ")";
      default: {
        const std::string v(1, "XYZ"[pick(3)]);
        bound.push_back(v);
        const std::string body = mu(depth - 1, bound);
        bound.pop_back();
        return std::string("(") + (pick(2) ? "mu " : "nu ") + v + "." + body + ")";
      }
    }
  }
  std::string modality() { return modality(pick(2)); }
  std::string modality(bool box) {
    if (l == logic::ltmc) return "()";
    if (l == logic::mmc) return box ? "[]" : "<>";
    const std::string label(1, "ab"[pick(4) == 0]); // mostly one label, so that boxes meet diamonds
    return box ? "[" + label + "]" : "<" + label + ">";
  }

  // The shapes in which a move that drops a false side lies on a cycle
  // that a play can repeat: a variable that comes back to its binder
  // through branches with constants or literals on their other sides,
  // without a modal step (for "woguarded") or through a diamond and a box
  // under two binders.
  std::string loop() {
    if (pick(2)) {
      const char* op = pick(4) ? (pick(2) ? " | " : " & ") : nullptr; // mostly one connective throughout
      return std::string("(") + (pick(2) ? "nu" : "mu") + " Y." + tree(pick(3) ? 4 : 5, op) + ")";
    }
    // Mostly a box in front, a diamond around the inner binder, a box inside.
    const std::string vars =
        pick(2) ? "Y" + std::string(pick(3) ? " | " : " & ") + "X" : "X" + std::string(pick(3) ? " | " : " & ") + "Y";
    const std::string inner = modality(pick(4) != 0) + "(" + vars + ")";
    const std::string lit = literal();
    const std::string body = pick(3) ? "(" + lit + " | " + inner + ")" : "(" + inner + " | " + lit + ")";
    const std::string chain = std::string(pick(3) ? "nu" : "mu") + " Y." + modality(pick(4) == 0) + "(" +
                              (pick(3) ? "nu" : "mu") + " X." + body + ")";
    return "(" + modality(pick(4) != 0) + literal() + " | " + chain + ")";
  }
  // Leaves: the variable, constants and literals, and modal formulas.
  std::string tree(int leaves, const char* op) {
    if (leaves == 1) {
      switch (pick(6)) {
        case 0: return "Y";
        case 1: return "ff";
        case 2: return "tt";
        case 3: return "p";
        case 4: return modality(true) + "ff";
        default: return pick(2) ? modality() + (pick(2) ? "tt" : "Y") : literal();
      }
    }
    const int left = 1 + pick(leaves - 1);
    return "(" + tree(left, op) + (op ? op : pick(2) ? " | " : " & ") + tree(leaves - left, op) + ")";
  }
  std::string pdl(int depth) {
    if (depth == 0 || pick(6) == 0) return literal();
    switch (pick(7)) {
      case 0:
      case 1: return with_literal(pdl(depth - 1));
      case 2: return "(" + pdl(depth - 1) + " | " + pdl(depth - 1) + ")";
      case 3: return "(" + pdl(depth - 1) + " & " + pdl(depth - 1) + ")";
      case 4: return "<" + program(depth - 1) + ">" + pdl(depth - 1);
      default: return "[" + program(depth - 1) + "]" + pdl(depth - 1);
    }
  }
  std::string program(int depth) {
    switch (pick(depth > 0 ? 6 : 2)) {
      case 0: return "a";
      case 1: return "b";
      case 2:
      case 3: return "(" + program(depth - 1) + ")^*";
      case 4: return "(" + program(depth - 1) + "." + program(depth - 1) + ")";
      default: return "(" + program(depth - 1) + "|" + program(depth - 1) + ")";
    }
  }

  std::string ctl(int depth) {
    if (depth == 0 || pick(6) == 0) return literal();
    const std::string a = "(" + ctl(depth - 1) + ")";
    switch (pick(14)) {
      case 0:
      case 1: return with_literal(a);
      case 2: return a + " | (" + ctl(depth - 1) + ")";
      case 3: return a + " & (" + ctl(depth - 1) + ")";
      case 4: return "E X " + a;
      case 5: return "A X " + a;
      case 6: return "E (" + a + " U (" + ctl(depth - 1) + "))";
      case 7: return "A (" + a + " U (" + ctl(depth - 1) + "))";
      case 8: return "E (" + a + " R (" + ctl(depth - 1) + "))";
      case 9: return "A (" + a + " R (" + ctl(depth - 1) + "))";
      case 10: return "E F " + a;
      case 11: return "A G " + a;
      case 12: return "E G " + a;
      default: return "A F " + a;
    }
  }
  std::string path(int depth) {
    if (depth == 0 || pick(6) == 0) return literal();
    const std::string a = "(" + path(depth - 1) + ")";
    switch (pick(8)) {
      case 0:
      case 1: return with_literal(a);
      case 2: return a + " & (" + path(depth - 1) + ")";
      case 3: return "X " + a;
      case 4: return a + " U (" + path(depth - 1) + ")";
      case 5: return "G " + a;
      case 6: return "F " + a;
      default: return "A (" + path(depth - 1) + ")";
    }
  }
};

struct Budget {
  logic l;
  int rounds;
  int depth;
};

// For every random formula, validity and satisfiability (the validity of the
// negation, whose counter-model is a model), under each option set with and
// without "litpro": the same verdict, and a printed counter-model falsifies
// what was asked.
void expect_litpro_agrees(const Budget& b, std::uint64_t seed) {
  static const bool started = (Quillon::startup(), true);
  (void)started;
  const bool mu_calculus = b.l == logic::mmc || b.l == logic::lmmc || b.l == logic::ltmc;
  std::vector<std::vector<std::string>> option_sets = {{}, {"comp"}};
  if (mu_calculus) option_sets.insert(option_sets.end(), {{"woguarded"}, {"woguarded", "comp"}});
  Generator gen{std::mt19937_64(seed), b.l};
  int valid = 0, falsifiable = 0, models = 0;
  for (int round = 0; round < b.rounds; ++round) {
    const std::string f = mu_calculus && round % 2 ? gen.loop() : gen.formula(b.depth);
    for (const bool negated : {false, true}) {
      const std::string asked = negated ? "!(" + f + ")" : f;
      for (const auto& options : option_sets) {
        std::vector<std::string> with = options;
        with.push_back("litpro");
        SCOPED_TRACE("seed " + std::to_string(seed) + " " + name(b.l) + " round " + std::to_string(round) + ": " +
                     asked + " " + testing::PrintToString(with));
        Decided plain, propagated;
        ASSERT_NO_THROW(plain = decide(b.l, asked, options));
        ASSERT_NO_THROW(propagated = decide(b.l, asked, with));
        EXPECT_EQ(propagated.valid, plain.valid);
        (plain.valid ? valid : falsifiable)++;
        for (const Decided* d : {&plain, &propagated}) {
          if (d->valid) continue;
          if (b.l == logic::ltmc) {
            EXPECT_FALSE(d->model.has_value());
            continue;
          }
          ASSERT_TRUE(d->model.has_value());
          ++models;
          EXPECT_FALSE(holds(b.l, asked, *d->model)) << *d->model;
        }
      }
    }
  }
  // Both verdicts occur often enough for the comparison to mean something.
  EXPECT_GT(valid, b.rounds / 4) << name(b.l);
  EXPECT_GT(falsifiable, b.rounds / 4) << name(b.l);
  if (b.l != logic::ltmc) {
    EXPECT_GT(models, b.rounds / 2) << name(b.l);
  }
}

// Every other formula of the mu-calculi is a loop; with the code before the
// change, the seeds below gave disagreements in each of the three.
TEST(LiteralPropagation, MmcVerdictsAgreeWithAndWithout) { expect_litpro_agrees({logic::mmc, 300, 5}, 3201); }
TEST(LiteralPropagation, LmmcVerdictsAgreeWithAndWithout) { expect_litpro_agrees({logic::lmmc, 300, 5}, 3202); }
TEST(LiteralPropagation, LtmcVerdictsAgreeWithAndWithout) { expect_litpro_agrees({logic::ltmc, 300, 5}, 3203); }
TEST(LiteralPropagation, PdlVerdictsAgreeWithAndWithout) { expect_litpro_agrees({logic::pdl, 300, 4}, 3204); }
TEST(LiteralPropagation, CtlVerdictsAgreeWithAndWithout) { expect_litpro_agrees({logic::ctl, 200, 4}, 3205); }
TEST(LiteralPropagation, CtlstarVerdictsAgreeWithAndWithout) { expect_litpro_agrees({logic::ctlstar, 150, 3}, 3206); }

} // namespace
