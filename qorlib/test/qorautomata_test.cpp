/*
 * Checks the conversions between automaton kinds and the helpers for finite and infinite words.
 * Small automata with known acceptance are passed through a conversion, and the result is queried
 * for acceptance and transitions, so a conversion that alters more than it should shows up. The
 * word tests compare, build, simplify and print short letter sequences using the string descriptor
 * shared by the automata above them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qorlib/src/automata/qorautomata.hpp"

using namespace Qorautomata;

namespace {

comparator<std::string> str_cmp() {
  return comparator<std::string>(
      [](const std::string& a, const std::string& b) { return Qorbasedata::structural_compare(a, b); });
}

// Serves as descriptor for states as well as letters, since both are strings here.
alphabet_descriptor<std::string> letters() {
  return {str_cmp(), [](const std::string& s) { return s; }};
}

// Collects what an iterator delivers. With stop_at_first the callback stores the element and then
// returns false, so a well-behaved iterator yields exactly one.
template <class S>
std::vector<S> run(const cb_iterator<S>& it, bool stop_at_first = false) {
  std::vector<S> out;
  it([&](const S& s) {
    out.push_back(s);
    return !stop_at_first;
  });
  return out;
}

// s accepting, t not; s -a-> s, s -b-> {s, t}, t -a,b-> t.
NBA<std::string, std::string> two_states() {
  return NBA<std::string, std::string>::build(
      letters(), letters(), "s",
      [](const std::string& q, const std::string& l) -> cb_iterator<std::string> {
        std::vector<std::string> succ;
        if (q == "s") succ = l == "a" ? std::vector<std::string>{"s"} : std::vector<std::string>{"s", "t"};
        else succ = {"t"};
        return [succ](const std::function<bool(const std::string&)>& f) {
          for (const auto& x : succ)
            if (!f(x)) return;
        };
      },
      [](const std::string& q) { return q == "s"; });
}

// Letter a keeps the current state and any other letter leads to t. Since t is never left, s is
// reached just by words made of a alone.
DBA<std::string, std::string> det() {
  return DBA<std::string, std::string>::build(
      letters(), letters(), "s", [](const std::string& q, const std::string& l) { return l == "a" ? q : std::string("t"); },
      [](const std::string& q) { return q == "s"; });
}

} // namespace

TEST(AutomatonConversions, AcceptanceViews) {
  const auto a = two_states();
  const auto p = asNPA(a);
  // Acceptance becomes a parity: 2 for accepting states, 1 for the rest.
  EXPECT_EQ(p.accept("s"), 2);
  EXPECT_EQ(p.accept("t"), 1);
  const auto c = complementAcceptance(a);
  EXPECT_FALSE(c.accept("s"));
  EXPECT_TRUE(c.accept("t"));
  // Complementing twice restores the original acceptance, and the transitions and initial state
  // must come through both steps untouched.
  const auto cc = complementAcceptance(c);
  EXPECT_TRUE(cc.accept("s"));
  EXPECT_FALSE(cc.accept("t"));
  EXPECT_EQ(run(cc.delta("s", "b")), (std::vector<std::string>{"s", "t"}));
  EXPECT_EQ(initial(cc), "s");

  const auto d = det();
  EXPECT_EQ(asDPA(d).accept("s"), 2);
  EXPECT_EQ(asDPA(d).accept("t"), 1);
  // The first number goes to accepting states and the second to the others, so s gets 0 and t gets
  // 3.
  EXPECT_EQ(asDPA2(d, 0, 3).accept("s"), 0);
  EXPECT_EQ(asDPA2(d, 0, 3).accept("t"), 3);
  EXPECT_EQ(asDPA2(d, 0, 3).delta("s", "b"), "t");
}

TEST(AutomatonConversions, DeterministicAsNondeterministicYieldsOneSuccessorEvenOnStop) {
  const auto n = asNMA(det());
  EXPECT_EQ(run(n.delta("s", "a")), std::vector<std::string>{"s"});
  // The consumer declines further elements, yet the single successor has already been delivered.
  EXPECT_EQ(run(n.delta("s", "b"), true), std::vector<std::string>{"t"});
  EXPECT_TRUE(n.accept("s"));
}

TEST(AutomatonConversions, VisiblyPushdownViews) {
  using D = DBVPA<int, int, char>;
  // Each transition kind computes something different, so mixing them up would show: from state 3
  // with letter 4, internal gives 7 and push gives 12 with g. Pop ignores the letter and gives 103
  // with a stack symbol, -97 without one.
  const D d = D::build({comparator<int>([](int a, int b) { return a - b; }), [](int x) { return std::to_string(x); }},
                       {comparator<int>([](int a, int b) { return a - b; }), [](int x) { return std::to_string(x); }},
                       {comparator<char>([](char a, char b) { return a - b; }), [](char c) { return std::string(1, c); }},
                       0, [](int s, int l) { return s + l; }, [](int s, int l) { return std::make_pair(s * l, 'g'); },
                       [](int s, int, const std::optional<char>& g) { return g ? s + 100 : s - 100; },
                       [](int s) { return s % 2 == 0; });
  const auto n = asNMVPA(d);
  EXPECT_EQ(run(n.delta_internal(3, 4)), std::vector<int>{7});
  EXPECT_EQ(run(n.delta_push(3, 4)), (std::vector<std::pair<int, char>>{{12, 'g'}}));
  EXPECT_EQ(run(n.delta_pop(3, 4, std::optional<char>('g'))), std::vector<int>{103});
  EXPECT_EQ(run(n.delta_pop(3, 4, std::nullopt)), std::vector<int>{-97});
  EXPECT_EQ(asNPVPA(n).accept(2), 2);
  EXPECT_EQ(asNPVPA(n).accept(3), 1);
  EXPECT_TRUE(complementAcceptance(n).accept(3));
  // The acceptance value is passed through the given function: 4 is even, hence accepting, hence
  // yes.
  EXPECT_EQ(byNPVPA(n, [](bool b) { return b ? std::string("yes") : std::string("no"); }).accept(4), "yes");
  EXPECT_EQ(asDPVPA(d).accept(1), 1);
  EXPECT_EQ(asDPVPA2(d, 5, 6).accept(0), 5);
  EXPECT_EQ(stack(n).second('x'), "x");
}

TEST(Words, CompareIsLengthFirst) {
  const auto c = compare_words(letters());
  using W = word<std::string>;
  // The shorter word comes first even though b sorts after a; letters decide between words of
  // equal length, and the empty word precedes a nonempty one.
  EXPECT_LT(c(W{"b"}, W{"a", "a"}), 0);
  EXPECT_GT(c(W{"a", "a"}, W{"b"}), 0);
  EXPECT_LT(c(W{"a", "b"}, W{"a", "c"}), 0);
  EXPECT_EQ(c(W{"a", "b"}, W{"a", "b"}), 0);
  EXPECT_LT(c(W{}, W{"a"}), 0);
}

TEST(Words, BuildingAndFormatting) {
  using W = word<std::string>;
  const auto f = format_word(letters());
  EXPECT_EQ(f(empty_word<std::string>()), "");
  EXPECT_EQ(f(singleton_word<std::string>("x")), "x");
  EXPECT_EQ(attach_left_word<std::string>("x", W{"y", "z"}), (W{"x", "y", "z"}));
  EXPECT_EQ(attach_right_word<std::string>(W{"y", "z"}, "x"), (W{"y", "z", "x"}));
  EXPECT_EQ(compose_words<std::string>(W{"a"}, W{"b", "c"}), (W{"a", "b", "c"}));
  EXPECT_EQ(f(W{"a", "b", "c"}), "a b c");
}

// The loop shrinks to its shortest prefix that yields it by whole repetitions. For a b a b a b,
// length 1 fails and length 2 fits three times. In a b c a b the pattern a b c does restart, but 3
// does not divide 5, so the loop stays whole. An empty loop comes back empty.
TEST(Words, OmegaSimplifyTriesDivisorsOnly) {
  using W = word<std::string>;
  const struct {
    W loop, expected;
  } cases[] = {
      {{"a", "b", "a", "b"}, {"a", "b"}},
      {{"a", "a", "a"}, {"a"}},
      {{"a", "b", "a"}, {"a", "b", "a"}},
      {{"a", "b", "c", "a", "b"}, {"a", "b", "c", "a", "b"}},
      {{"a", "b", "a", "b", "a", "b"}, {"a", "b"}},
      {{"a"}, {"a"}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(omega_simplify(letters(), c.loop), c.expected);
}

TEST(Words, OmegaFormat) {
  using W = word<std::string>;
  const auto f = format_omega_word(letters());
  // The loop is simplified before printing, so z z appears as a single z.
  EXPECT_EQ(f({W{"x", "y"}, W{"z", "z"}}), "x y(z)^omega");
  // With an empty stem nothing precedes the bracket.
  EXPECT_EQ(f({W{}, W{"a", "b", "a", "b"}}), "(a b)^omega");
  // The stem is printed as given, even where its letters could be absorbed into the loop.
  EXPECT_EQ(f({W{"a", "a"}, W{"a"}}), "a a(a)^omega");
}
