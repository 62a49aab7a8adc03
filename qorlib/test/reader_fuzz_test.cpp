// Mutated game, solution, ts and lts texts: every reader either fails with
// one of its own failure kinds or returns a value that its writer writes and
// the reader reads back unchanged. Run under the sanitizer build this also
// shows that no mutation makes a reader read out of bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"

namespace {

// Fixed, so each run of the tests sees the same texts; every test mixes in its own salt to get a
// different sequence.
constexpr std::uint64_t seed = 0x51a7e5eedULL;
constexpr int rounds = 20000;

// Mixes digits, blanks, punctuation and letters of the formats with characters such as '-' and
// '_', which the transition system lexer refuses.
const char alphabet[] = "0123456789 \n\t;,:\"abpstlrxy-\r_";

// Applies one to six random edits, each to the result of the one before, so the text can also
// shrink to nothing on the way.
std::string mutate(const std::string& base, std::mt19937_64& rng) {
  std::string s = base;
  const int edits = 1 + static_cast<int>(rng() % 6);
  for (int k = 0; k < edits; ++k) {
    // The position may equal the length, which lets insertions append at the end.
    const std::size_t at = s.empty() ? 0 : static_cast<std::size_t>(rng() % (s.size() + 1));
    // The subtraction leaves out the terminating zero of the array.
    const char c = alphabet[rng() % (sizeof alphabet - 1)];
    switch (rng() % 6) {
      // Writing at s[s.size()] would be undefined behaviour, so an edit at the very end is
      // dropped.
      case 0: if (at < s.size()) s[at] = c; break;
      case 1: s.insert(at, 1, c); break;
      case 2: if (at < s.size()) s.erase(at, 1 + rng() % 3); break;
      case 3: if (at < s.size()) s.insert(at, s.substr(at, 1 + rng() % 8)); break;  // repeat a span
      // at is at most the length, so this only cuts the text off there, often in the middle of a
      // statement.
      case 4: s.resize(at); break;
      // One number in four is drawn from the full 64-bit range to reach the overflow checks; the
      // others, 0 to 11, are likely to hit or just miss real nodes.
      case 5: s.insert(at, std::to_string(rng() % 4 == 0 ? rng() : rng() % 12)); break;
    }
  }
  return s;
}

// Numbers between 10^5 and the readers' cap would only make large, slow but
// valid allocations; the size caps are tested on their own elsewhere.
bool allocates_much(const std::string& s) {
  std::uint64_t v = 0;
  bool in_number = false;
  // Runs one step past the end, where digit is false, so that a number ending the text is checked
  // too.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    const bool digit = i < s.size() && s[i] >= '0' && s[i] <= '9';
    if (digit) {
      // Stops adding digits once v exceeds 2^40, so a very long number cannot wrap round to a
      // small one.
      v = v > (1ULL << 40) ? v : v * 10 + static_cast<unsigned>(s[i] - '0');
      in_number = true;
    } else if (in_number) {
      // 99999 passes and 100000 is held back. Numbers above the cap go through, because readers
      // are expected to reject them without allocating.
      if (v >= 100000 && v <= static_cast<std::uint64_t>(Qortextreader::max_node_number)) return true;
      v = 0;
      in_number = false;
    }
  }
  return false;
}

template <class Check>
void fuzz(const std::vector<std::string>& seeds, std::uint64_t salt, Check check) {
  // Check returns true when the text was read. Skipped and rejected texts use up their round, so
  // at least 401 of the 20000 rounds must be accepted.
  std::mt19937_64 rng(seed ^ salt);
  int accepted = 0;
  for (int i = 0; i < rounds; ++i) {
    // The base texts take turns: with three of them, round 4 mutates the one at index 1.
    std::string text = mutate(seeds[static_cast<std::size_t>(i) % seeds.size()], rng);
    if (allocates_much(text)) continue;
    SCOPED_TRACE("seed " + std::to_string(seed) + " salt " + std::to_string(salt) + " round " + std::to_string(i) +
                 " text [" + text + "]");
    if (check(text)) ++accepted;
    // Stops at the first bad text, whose trace names the round, instead of repeating the failure
    // thousands of times.
    if (::testing::Test::HasFailure()) return;
  }
  // Mutations must leave some texts readable, or the round trips test nothing.
  EXPECT_GT(accepted, rounds / 50);
}

template <class F>
std::string write(F f) {
  std::string s;
  f([&s](const std::string& p) { s += p; });
  return s;
}

template <class Node>
void drop_empty_annotations(std::vector<Node>& nodes) {
  // The transition system writers put nothing for an empty annotation, so it reads back as
  // missing; without this step the comparison would report a difference.
  for (Node& n : nodes)
    if (n.annotation && n.annotation->empty()) n.annotation.reset();
}

} // namespace

TEST(ReaderFuzz, ParityGames) {
  // The texts cover a header with and without a start statement, no header at all, and node
  // numbers with gaps and out of order.
  const std::vector<std::string> seeds = {
      "parity 2;\nstart 0;\n0 1 0 1;\n1 2 1 0 \"x\";\n2 0 0 2;\n",
      "0 3 1 1,2,0;\n2 5 0 2 \"lab el\";\n1 0 0 0;\n",
      "parity 4;\n3 9 1 0,1,2,3;\n0 0 0 3;\n",
  };
  fuzz(seeds, 1, [](const std::string& text) {
    Qorgames::explicit_initpg g;
    try {
      g = Qorgameparser::parse_explicit_pg_p(text, false);
    } catch (const Qorgameparser::GameParserException&) {
      // The three kinds caught here are the permitted rejections; any other exception leaves the
      // lambda and fails the test.
      return false;
    } catch (const Qorgameparser::GameParserCustomException&) {
      return false;
    } catch (const Qorexceptions::Failure&) {
      return false;
    }
    if (g.game.empty()) return true;
    const std::string again = write([&](const Qorgames::text_output& o) { Qorgames::print_explicit_pg(g.game, o); });
    // Compares whole nodes, labels included.
    EXPECT_EQ(Qorgameparser::parse_explicit_pg(again), g.game);
    return true;
  });
}

// The flat reader solvegame uses: the same failures, word for word and place
// for place, and the same nodes without their labels.
TEST(ReaderFuzz, FlatGamesAgreeWithExplicitGames) {
  const std::vector<std::string> seeds = {
      "parity 2;\nstart 0;\n0 1 0 1;\n1 2 1 0 \"x\";\n2 0 0 2;\n",
      "0 3 1 1,2,0;\n2 5 0 2 \"lab el\";\n1 0 0 0;\n",
      "parity 4;\n3 9 1 0,1,2,3;\n0 0 0 3;\n",
      "start 1;\n1 4 1 1,1,1;\n1 2 0 0;\n",
  };
  // The failure as kind, text and place; empty for a game read.
  auto outcome = [](auto read) -> std::string {
    try {
      read();
    } catch (const Qorgameparser::GameParserException& e) {
      // The leading word keeps the kinds apart and makes each failure non-empty, so an empty
      // result can stand for success.
      return "parse " + e.message() + " " + std::to_string(e.line()) + ":" + std::to_string(e.column());
    } catch (const Qorgameparser::GameParserCustomException& e) {
      return "custom " + e.message();
    } catch (const Qorexceptions::Failure& e) {
      return std::string("failure ") + e.what();
    } catch (const Qorexceptions::InvalidArgument& e) {
      return std::string("argument ") + e.what();
    }
    return "";
  };
  fuzz(seeds, 5, [&](const std::string& text) {
    // Taking the choice from the text length exercises both modes without drawing another random
    // number: a text of odd length must have a start statement.
    const bool start_required = text.size() % 2 == 1;
    Qorgames::explicit_initpg g;
    Qorgameparser::flat_pg f;
    const std::string e = outcome([&] { g = Qorgameparser::parse_explicit_pg_p(text, start_required); });
    const std::string ef = outcome([&] { f = Qorgameparser::parse_flat_pg(text, start_required); });
    EXPECT_EQ(ef, e);
    // After a failure g or f holds no game that was read, so comparing nodes would mean nothing.
    if (!e.empty() || !ef.empty()) return false;
    EXPECT_EQ(f.initial, g.initial);
    EXPECT_EQ(f.nodes.size(), g.game.size());
    // The size check above does not end the function, so the shorter length keeps both indexes in
    // bounds.
    for (std::size_t i = 0; i < std::min(f.nodes.size(), g.game.size()); ++i) {
      const Qorgameparser::flat_pg_node& x = f.nodes[i];
      EXPECT_EQ(x.priority, g.game[i].priority) << "node " << i;
      EXPECT_EQ(x.owner, g.game[i].owner) << "node " << i;
      // Copying the range into a vector compares order and duplicates as well.
      EXPECT_EQ(std::vector<int>(f.successors_begin(x), f.successors_end(x)), g.game[i].successors) << "node " << i;
    }
    return true;
  });
}

TEST(ReaderFuzz, Solutions) {
  const std::vector<std::string> seeds = {"paritysol 2;\n0 0 1;\n2 1;\n", "3 1 0;\n0 0;\n1 1 3;\n"};
  fuzz(seeds, 2, [](const std::string& text) {
    Qorgames::explicit_pg_solution s;
    try {
      s = Qorgameparser::parse_explicit_parity_solution(text);
    } catch (const Qorgameparser::GameParserException&) {
      return false;
    } catch (const Qorgameparser::GameParserCustomException&) {
      return false;
    } catch (const Qorexceptions::Failure&) {
      return false;
    }
    if (s.winners.empty()) return true;
    const std::string again = write([&](const Qorgames::text_output& o) {
      Qorgames::print_explicit_pg_solution_strategy(s.winners, s.strategy, o);
    });
    // Winners and strategy are written from separate arrays and must come back together as an
    // equal solution.
    EXPECT_EQ(Qorgameparser::parse_explicit_parity_solution(again), s);
    return true;
  });
}

TEST(ReaderFuzz, TransitionSystems) {
  const std::vector<std::string> seeds = {
      "ts 3;\nstart 0;\n0 1,2 ;\n1  p;\n3 0 q,p \"n\";\n",
      "0 1p,lts;1 0,0 \"a\";",
  };
  fuzz(seeds, 3, [](const std::string& text) {
    Qortransitionsys::explicit_ts t;
    try {
      t = Qortransitionsysparser::parse_explicit_ts_p(text, false);
    } catch (const Qortransitionsysparser::TransitionSysParserException&) {
      return false;
    } catch (const Qortransitionsysparser::TransitionSysParserCustomException&) {
      return false;
    } catch (const Qorexceptions::Failure&) {
      return false;
    }
    // The writer gives an empty system the header "ts -1;", and the lexer refuses the minus sign,
    // so there is no round trip to check.
    if (t.system.nodes.empty()) return true;
    const std::string again = write([&](const Qorgames::text_output& o) { Qortransitionsys::print_explicit_ts(t.system, o); });
    auto back = Qortransitionsysparser::parse_explicit_ts(again);
    drop_empty_annotations(t.system.nodes);
    // Names are numbered in order of first occurrence in the text, which the
    // writer keeps only when nodes come in ascending order; compare by name.
    [&] {
    // ASSERT macros return without a value, which the surrounding lambda with its bool result does
    // not allow; the inner lambda returns void. A fatal failure leaves only the inner one, and
    // fuzz then stops at HasFailure.
    ASSERT_EQ(back.nodes.size(), t.system.nodes.size());
    for (std::size_t i = 0; i < back.nodes.size(); ++i) {
      EXPECT_EQ(back.nodes[i].successors, t.system.nodes[i].successors);
      EXPECT_EQ(back.nodes[i].annotation, t.system.nodes[i].annotation);
      EXPECT_EQ(back.nodes[i].defined, t.system.nodes[i].defined);
      // Must be fatal, as the loop below indexes both lists with the same k.
      ASSERT_EQ(back.nodes[i].propositions.size(), t.system.nodes[i].propositions.size());
      for (std::size_t k = 0; k < back.nodes[i].propositions.size(); ++k)
        EXPECT_EQ(back.propositions[static_cast<std::size_t>(back.nodes[i].propositions[k])],
                  t.system.propositions[static_cast<std::size_t>(t.system.nodes[i].propositions[k])]);
    }
    }();
    return true;
  });
}

TEST(ReaderFuzz, LabelledTransitionSystems) {
  // The second text lists its nodes in descending order, so names are renumbered on the way back:
  // lts2, ts, p are 0, 1, 2 at first, but the writer puts node 0 first and p becomes 0.
  const std::vector<std::string> seeds = {
      "lts 1;\nstart 1;\n0 a:1 p;\n1 b:0,a:1 q,p \"x\";\n",
      "2 ts:0,start1:1 lts2,ts \"\";1;0 p;",
  };
  fuzz(seeds, 4, [](const std::string& text) {
    Qortransitionsys::explicit_lts l;
    try {
      l = Qortransitionsysparser::parse_explicit_lts_p(text, false);
    } catch (const Qortransitionsysparser::TransitionSysParserException&) {
      return false;
    } catch (const Qortransitionsysparser::TransitionSysParserCustomException&) {
      return false;
    } catch (const Qorexceptions::Failure&) {
      return false;
    }
    if (l.system.nodes.empty()) return true;
    const std::string again = write([&](const Qorgames::text_output& o) { Qortransitionsys::print_explicit_lts(l.system, o); });
    auto back = Qortransitionsysparser::parse_explicit_lts(again);
    drop_empty_annotations(l.system.nodes);
    [&] {
    ASSERT_EQ(back.nodes.size(), l.system.nodes.size());
    for (std::size_t i = 0; i < back.nodes.size(); ++i) {
      const auto& a = back.nodes[i];
      const auto& b = l.system.nodes[i];
      EXPECT_EQ(a.annotation, b.annotation);
      EXPECT_EQ(a.defined, b.defined);
      ASSERT_EQ(a.transitions.size(), b.transitions.size());
      for (std::size_t k = 0; k < a.transitions.size(); ++k) {
        // Label numbers may differ between the two systems, so the names are compared; targets are
        // node numbers and must match directly.
        EXPECT_EQ(back.labels[static_cast<std::size_t>(a.transitions[k].first)],
                  l.system.labels[static_cast<std::size_t>(b.transitions[k].first)]);
        EXPECT_EQ(a.transitions[k].second, b.transitions[k].second);
      }
      ASSERT_EQ(a.propositions.size(), b.propositions.size());
      for (std::size_t k = 0; k < a.propositions.size(); ++k)
        EXPECT_EQ(back.propositions[static_cast<std::size_t>(a.propositions[k])],
                  l.system.propositions[static_cast<std::size_t>(b.propositions[k])]);
    }
    }();
    return true;
  });
}
