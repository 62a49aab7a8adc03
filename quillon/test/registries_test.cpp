/*
 * Exercises string-keyed registries at two levels: first the generic registry on plain integers,
 * then the procedure and solver registries reached through free functions. The generic tests build
 * a local registry each, so they share nothing. The later tests work on shared state behind the
 * namespaces, so each one calls init() before registering and again at the end to keep its entries
 * out of other tests. The registered callbacks are placeholders, because only storage, lookup,
 * ordering and duplicate refusal are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/src/automata/modelcheckinggames.hpp"
#include "quillon/src/automata/namedregistry.hpp"
#include "quillon/src/automata/validitygames.hpp"
#include "quillon/src/torvanes/torvanes.hpp"

namespace {

using Registry = Namedregistry::registry<int>;

// Collects identifiers exactly as enumerate delivers them, without sorting, so a wrong visiting
// order shows up in the result.
std::vector<std::string> ascending(const Registry& r) {
  std::vector<std::string> ids;
  r.enumerate([&](const std::string& id, const int&) { ids.push_back(id); });
  return ids;
}

} // namespace

TEST(NamedRegistry, VisitsIdentifiersInAscendingByteOrderWhateverTheRegistrationOrder) {
  Registry r("Procedure `");
  // Upper case before lower case, a proper prefix first, bytes from 128 up last.
  for (const char* id : {"pdl", "\xc3\xa9t", "mmc", "ctlstar", "ctl", "Z", "ltmc"}) r.add(id, 0);
  // Bytes must compare as unsigned: Z is 0x5A, c is 0x63 and the last identifier starts with 0xC3.
  // A signed comparison would make 0xC3 negative and put that identifier first.
  const std::vector<std::string> expected{"Z", "ctl", "ctlstar", "ltmc", "mmc", "pdl", "\xc3\xa9t"};
  EXPECT_EQ(ascending(r), expected);
  // A fold that conses each identifier yields them in descending order.
  auto consed = r.fold(
      [](const std::string& id, const int&, std::vector<std::string> acc) {
        // Inserting at the front reverses the visit: after Z and ctl the accumulator is {ctl, Z}.
        // The accumulator travels by value, so each step has to return it.
        acc.insert(acc.begin(), id);
        return acc;
      },
      std::vector<std::string>{});
  EXPECT_EQ(consed, std::vector<std::string>(expected.rbegin(), expected.rend()));
}

TEST(NamedRegistry, DuplicateFailsWithTheRegistryTextAndKeepsTheFirstEntry) {
  // The constructor text includes the opening backquote; the error message is this text, the
  // identifier, then the closing quote and the fixed ending.
  Registry r("partial solver `");
  r.add("torvane", 1);
  try {
    r.add("torvane", 2);
    // Without this line the test would skip the handler and its message check unnoticed if the
    // second add did not throw.
    ADD_FAILURE() << "duplicate accepted";
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "partial solver `torvane' already registered!\n");
  }
  // The refused add carried the value 2, so reading 1 here shows that it neither replaced the
  // entry nor added another.
  EXPECT_EQ(r.find("torvane"), 1);
  EXPECT_EQ(r.size(), 1u);
}

TEST(NamedRegistry, LookupIsExactAndAbsentKeysAreNotFound) {
  Registry r("Solver `");
  // Folding an empty registry must hand back the seed. A seed of 42 rather than 0 tells that apart
  // from a default-initialised result.
  EXPECT_EQ(r.fold([](const std::string&, const int&, int acc) { return acc + 1; }, 42), 42);
  r.add("mmc", 5);
  EXPECT_TRUE(r.mem("mmc"));
  // Near misses of mmc: different case, empty, a proper prefix and a trailing space. Streaming the
  // key into the assertion names the one that failed.
  for (const char* absent : {"MMC", "", "mm", "mmc "}) {
    EXPECT_FALSE(r.mem(absent)) << absent;
    EXPECT_THROW(r.find(absent), Qorexceptions::NotFound) << absent;
  }
}

namespace {

// Turns a Failure into a string so a test can compare the whole message in one line. The text is
// copied into the returned string before the exception object goes away. Other exception types
// pass through, and a normal return gives a marker that matches no expected message.
template <class F>
std::string failure_text(F&& f) {
  try {
    f();
  } catch (const Qorexceptions::Failure& e) {
    return e.what();
  }
  return "no failure";
}

// Has the signature the registry accepts but throws if run, so a registry operation that called
// the procedure instead of just storing it would be noticed.
Decisionprocedures::validity_result no_validity_game(const Decisionprocedures::meta_formula&,
                                                     const std::vector<std::string>&,
                                                     const Decisionprocedures::channel_triple&) {
  throw Qorexceptions::Failure("not to be called");
}

Decisionprocedures::modelchecking_result no_modelchecking_game(const Decisionprocedures::meta_formula&,
                                                               std::istream&, const std::vector<std::string>&,
                                                               const Decisionprocedures::channel_triple&) {
  throw Qorexceptions::Failure("not to be called");
}

} // namespace

TEST(ProcedureRegistries, StoreProcedureAndDescriptionAndRefuseDuplicates) {
  // Both registries are reset because the checks below depend on their exact contents, and a
  // leftover mmc would make the first registration throw.
  Validitygamesregistry::init();
  Modelcheckinggamesregistry::init();
  // The start-up modules offer the registry operations under their own names.
  Validitygames::register_validity_procedure(no_validity_game, "mmc", "Decision Procedure For Modal Mu Calculus");
  Validitygames::register_validity_procedure(no_validity_game, "ctl", "Decision Procedure For CTL");
  Modelcheckinggames::register_modelchecking_procedure(no_modelchecking_game, "mmc",
                                                       "Modelchecking Procedure For Modal Mu Calculus");

  // The first mmc went in through Validitygames and this one goes through Validitygamesregistry;
  // the refusal shows that both names reach the same storage.
  EXPECT_EQ(failure_text([] { Validitygamesregistry::register_validity_procedure(no_validity_game, "mmc", "x"); }),
            "Procedure `mmc' already registered!\n");
  EXPECT_EQ(failure_text([] {
              Modelcheckinggamesregistry::register_modelchecking_procedure(no_modelchecking_game, "mmc", "x");
            }),
            "Procedure `mmc' already registered!\n");
  EXPECT_EQ(Validitygames::find_validity_procedure("mmc").description, "Decision Procedure For Modal Mu Calculus");
  EXPECT_EQ(Modelcheckinggames::find_modelchecking_procedure("mmc").description,
            "Modelchecking Procedure For Modal Mu Calculus");
  // ctl was registered only as a validity procedure, so finding it here would mean the two
  // registries share entries.
  EXPECT_FALSE(Modelcheckinggames::mem_modelchecking_procedure("ctl"));
  EXPECT_THROW(Modelcheckinggames::find_modelchecking_procedure("ctl"), Qorexceptions::NotFound);

  std::vector<std::string> visited;
  Validitygames::enum_validity_procedures(
      [&](const auto&, const std::string& id, const std::string& description) { visited.push_back(id + "=" + description); });
  // mmc was registered first, yet ctl comes first: visiting follows identifier order here too.
  EXPECT_EQ(visited, (std::vector<std::string>{"ctl=Decision Procedure For CTL",
                                               "mmc=Decision Procedure For Modal Mu Calculus"}));
  // Each identifier is put in front of the accumulator, which grows from empty to "ctl," and then
  // to "mmc,ctl,".
  const std::string consed = Validitygames::fold_validity_procedures(
      [](const auto&, const std::string& id, const std::string&, std::string acc) { return id + "," + acc; },
      std::string());
  EXPECT_EQ(consed, "mmc,ctl,");
  Validitygamesregistry::init();
  Modelcheckinggamesregistry::init();
}

TEST(BackEndRegistries, AreIndependentAndKeepAbbreviationsUnchecked) {
  Torvanesregistry::init();
  const Torvanesregistry::solver_backend solver = [](const std::vector<std::string>&, const Qorgames::explicit_game&) {
    return std::pair<std::vector<int>, std::vector<int>>{{0}, {-1}};
  };
  const Torvanesregistry::partial_solver_backend partial = [](const std::vector<std::string>&,
                                                              const Qorgames::initpg<int>&) {
    return std::pair<Torvanesregistry::winner_lookup, Torvanesregistry::strategy_lookup>{};
  };
  // The identifier doubles as the help text, giving each solver a distinct value to look up, while
  // all three share the abbreviation x to show that a repeated abbreviation is accepted.
  for (const char* id : {"torvane", "parsesolution", "callexternal"}) Torvanes::register_solver(solver, id, "x", id);
  // The same identifier once in each registry is allowed.
  Torvanes::register_partial_solver(partial, "torvane", "x", "partial help");

  // A fresh abbreviation does not rescue a repeated identifier, since the identifier alone is the
  // key. The differing prefixes in the two messages show which registry refused.
  EXPECT_EQ(failure_text([&] { Torvanes::register_solver(solver, "torvane", "tvn", "other"); }),
            "Solver `torvane' already registered!\n");
  EXPECT_EQ(failure_text([&] { Torvanes::register_partial_solver(partial, "torvane", "tvn", "other"); }),
            "partial solver `torvane' already registered!\n");
  EXPECT_EQ(Torvanes::find_solver("torvane").help, "torvane");
  EXPECT_EQ(Torvanes::find_partial_solver("torvane").help, "partial help");
  EXPECT_FALSE(Torvanes::mem_partial_solver("callexternal"));
  EXPECT_THROW(Torvanes::find_partial_solver("callexternal"), Qorexceptions::NotFound);

  // Appending keeps the visiting order, unlike the prepending folds above, and leaves a space
  // after the last entry.
  const std::string order = Torvanes::fold_solvers(
      [](const auto&, const std::string& id, const std::string& abbreviation, const std::string&, std::string acc) {
        return acc + id + "/" + abbreviation + " ";
      },
      std::string());
  EXPECT_EQ(order, "callexternal/x parsesolution/x torvane/x ");
  // Counts 1 although three solvers are registered, so solver entries do not leak into the partial
  // solver registry.
  EXPECT_EQ(Torvanes::fold_partial_solvers([](const auto&, const std::string&, const std::string&, const std::string&,
                                              int acc) { return acc + 1; },
                                           0),
            1);
  Torvanesregistry::init();
}
