// Formulas that use a binder name again inside a binder of that name, or
// under a negation: they get the verdicts of the same formulas with their
// binders renamed apart, in validity and satisfiability (which negates the
// formula first), with and without the guarded transformation. End-to-end
// runs of the built program, and random formulas through the procedures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"
#include "qorlib/src/formula/lmmc/qorlmmcformula.hpp"
#include "qorlib/src/formula/ltmc/qorltmcformula.hpp"
#include "qorlib/src/formula/mmc/qormmcformula.hpp"
#include "qorlib/src/formula/parser/qorformulaparse.hpp"
#include "qorlib/src/formula/qormetaformula.hpp"
#include "qorlib/src/utils/qormessage.hpp"
#include "quillon/src/automata/lmmc/lmmcvaliditygame.hpp"
#include "quillon/src/automata/ltmc/ltmcvaliditygame.hpp"
#include "quillon/src/automata/mmc/mmcvaliditygame.hpp"
#include "quillon/src/quillon/quillon.hpp"
#include "quillon/src/torvanes/torvane.hpp"
#include "quillon/test/support/programhelpers.hpp"
#include "quillon/test/support/run_program.hpp"

namespace {

const std::string bin = QUILLON_BIN;

using Testsupport::last_line;

TEST(BinderReuseProgram, ReusedNamesUnderANegationGetTheirVerdicts) {
  struct Case {
    std::string mode, logic, formula, verdict;
  };
  const std::vector<Case> cases = {
      {"--validity", "mmc", "!(nu X.(p & [](nu X.(q & []X))))", "Formula is falsifiable!"},
      {"--validity", "mmc", "!(mu X.mu X.<>X)", "Formula is valid!"},
      {"--validity", "mmc", "!(mu X.mu Y.<>Y)", "Formula is valid!"},
      {"--validity", "ltmc", "!(nu X.(p & ()(nu X.(q & ()X))))", "Formula is falsifiable!"},
      {"--validity", "lmmc", "!(nu X.(p & [a](nu X.(q & [a]X))))", "Formula is falsifiable!"},
      // Satisfiability negates the formula first.
      {"--satisfiability", "mmc", "nu X.(p & [](nu X.(q & []X)))", "Formula is satisfiable!"},
      {"--satisfiability", "mmc", "mu X.mu X.<>X", "Formula is unsatisfiable!"},
      {"--satisfiability", "ltmc", "nu X.(p & ()(nu X.(q & ()X)))", "Formula is satisfiable!"},
      {"--satisfiability", "lmmc", "nu X.(p & [a](nu X.(q & [a]X)))", "Formula is satisfiable!"},
      // A reused name inside an unguarded fixpoint. The binders are renamed
      // apart before the guarded transformation unfolds the fixpoint, so the
      // unfolding meets no reused name here; the formula library's tests
      // cover its substitution under shadowing and capture.
      {"--validity", "mmc", "!(mu X.(nu X.(p & <>X) | X))", "Formula is falsifiable!"},
  };
  for (const auto& c : cases) {
    const auto r = Testsupport::run_program(bin, {c.mode, c.logic, "--torvane", "recursive", c.formula});
    ASSERT_EQ(r.status, 0) << c.formula << ": " << r.err;
    EXPECT_EQ(last_line(r.err), c.verdict) << c.mode << " " << c.logic << " " << c.formula;
  }
}

// ---------------------------------------------------------------------------
// Random formulas against their renamed-apart forms

Decisionprocedures::meta_formula meta(const std::string& text) {
  return Qormetaformula::eval_formula(Qorformulaparse::parse_expression(text), {});
}

Decisionprocedures::channel_triple quiet() {
  return {Qormessage::add_anonymous_root_channel(), Qormessage::add_anonymous_root_channel(),
          Qormessage::add_anonymous_root_channel()};
}

// Whether the procedure finds the formula valid, or the text of its failure.
std::string verdict(const std::string& logic, const std::string& text, const std::vector<std::string>& options) {
  try {
    const auto r = logic == "mmc"    ? Mmcvaliditygame::validity_proc(meta(text), options, quiet())
                   : logic == "lmmc" ? Lmmcvaliditygame::validity_proc(meta(text), options, quiet())
                                     : Ltmcvaliditygame::validity_proc(meta(text), options, quiet());
    const auto game = Qorgames::build_explicit_initpg(r.game, nullptr);
    const std::vector<int> winners = Torvane::solve_explicit("recursive", game.game).first;
    const auto v = r.verdict(
        [&](int n) -> std::optional<bool> {
          const int w = winners.at(static_cast<std::size_t>(n));
          if (w < 0) return std::nullopt;
          return w == 0;
        },
        [](int) -> std::optional<int> { return std::nullopt; });
    return std::holds_alternative<Decisionprocedures::Valid>(v) ? "valid" : "falsifiable";
  } catch (const std::exception& e) {
    return e.what();
  }
}

// A formula as written and with its binders renamed apart.
struct pair_text {
  std::string reused, apart;
};

struct Generator {
  std::mt19937_64 rng;
  std::string logic;
  int fresh = 0;
  int pick(int n) { return static_cast<int>(rng() % static_cast<std::uint64_t>(n)); }

  // Two binder names only, so that binders nest inside binders of their own
  // name; negations anywhere. bound: (name, name apart) of the binders
  // around, innermost last.
  pair_text formula(int depth, std::vector<std::pair<std::string, std::string>>& bound) {
    auto both = [](const std::string& s) { return pair_text{s, s}; };
    if (depth == 0 || pick(5) == 0) {
      if (!bound.empty() && pick(2)) {
        const std::string x = bound[static_cast<std::size_t>(pick(static_cast<int>(bound.size())))].first;
        for (auto it = bound.rbegin(); it != bound.rend(); ++it)
          if (it->first == x) return {x, it->second};
      }
      return both(pick(3) == 0 ? "tt" : (pick(2) ? "p" : "q"));
    }
    auto wrap = [](const std::string& l, const pair_text& x, const std::string& r) {
      return pair_text{l + x.reused + r, l + x.apart + r};
    };
    switch (pick(9)) {
      case 0:
      case 1: {
        const pair_text a = formula(depth - 1, bound), b = formula(depth - 1, bound);
        const std::string op = pick(2) ? " & " : " | ";
        return {"(" + a.reused + op + b.reused + ")", "(" + a.apart + op + b.apart + ")"};
      }
      case 2: {
        // A negation over a closed part keeps every variable positive.
        std::vector<std::pair<std::string, std::string>> none;
        return wrap("!(", formula(depth - 1, none), ")");
      }
      case 3:
      case 4: return wrap("(" + modality(), formula(depth - 1, bound), ")");
      default: {
        const std::string name = pick(2) ? "X" : "Y";
        const std::string apart = "V" + std::to_string(fresh++);
        const std::string kind = pick(2) ? "mu " : "nu ";
        bound.emplace_back(name, apart);
        const pair_text body = formula(depth - 1, bound);
        bound.pop_back();
        return {"(" + kind + name + "." + body.reused + ")", "(" + kind + apart + "." + body.apart + ")"};
      }
    }
  }
  std::string modality() {
    if (logic == "ltmc") return "()";
    const bool box = pick(2);
    if (logic == "mmc") return box ? "[]" : "<>";
    return std::string(box ? "[" : "<") + "ab"[pick(2)] + (box ? "]" : ">");
  }
};

TEST(BinderReuse, RandomFormulasGetTheVerdictsOfTheirRenamedApartForms) {
  static const bool started = (Quillon::startup(), true);
  (void)started;
  const std::uint64_t seed = 20240725;
  for (const std::string logic : {"mmc", "lmmc", "ltmc"}) {
    Generator gen{std::mt19937_64(seed + logic.size()), logic};
    int reused = 0;
    for (int round = 0; round < 150; ++round) {
      std::vector<std::pair<std::string, std::string>> bound;
      const pair_text f = gen.formula(5, bound);
      // A name bound inside a binder of the same name, or used twice.
      if (f.reused.find("X.") != f.reused.rfind("X.") || f.reused.find("Y.") != f.reused.rfind("Y.")) ++reused;
      for (const bool negated : {false, true})
        for (const auto& options : {std::vector<std::string>{}, std::vector<std::string>{"woguarded"}}) {
          const std::string asked = negated ? "!(" + f.reused + ")" : f.reused;
          SCOPED_TRACE("seed " + std::to_string(seed) + " " + logic + " round " + std::to_string(round) + ": " +
                       asked + " " + testing::PrintToString(options));
          const std::string expected = verdict(logic, negated ? "!(" + f.apart + ")" : f.apart, options);
          ASSERT_TRUE(expected == "valid" || expected == "falsifiable") << expected;
          EXPECT_EQ(verdict(logic, asked, options), expected);
        }
    }
    EXPECT_GT(reused, 50) << logic;
  }
}

} // namespace
