#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "torvane/src/solvers/stratimpralgs.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/solvercheck.hpp"

using namespace Paritygame;
using namespace Stratimpralgs;
using Gamegen::make_game;

namespace {

// Node 0 is the sink; a and b (nodes 1, 2) run to it and form two-node
// cycles with the player 1 node p (node 3) that chooses between them.
paritygame fork() {
  return make_game({{1, 1, {0}},      // 0 sink
                    {2, 0, {0, 3}},   // 1 a
                    {4, 0, {0, 3}},   // 2 b
                    {6, 1, {1, 2}},   // 3 p
                    {8, 0, {3, 0}}}); // 4 enters p
}

TEST(MdplikeValuation, ChoicesOfPlayerZeroCarryTheWeightsAlong) {
  const paritygame g = make_game({{1, 1, {0}}, {4, 0, {0, 2}}, {6, 0, {1, 2}}});
  const mdp_valuation m = mdplike_valuation(g, 0, {-1, 0, 1});
  EXPECT_EQ(m[0], (mdp_node_value{{}, std::nullopt}));
  EXPECT_EQ(m[1], (mdp_node_value{{{1, 1.0}}, std::nullopt}));
  EXPECT_EQ(m[2], (mdp_node_value{{{2, 1.0}, {1, 1.0}}, std::nullopt}));
  // The threshold drops the lighter keys only.
  EXPECT_EQ(mdplike_valuation(g, 5, {-1, 0, 1})[2], (mdp_node_value{{{2, 1.0}}, std::nullopt}));
}

TEST(MdplikeValuation, PlayerOneAveragesOverItsCycleNodes) {
  const paritygame g = fork();
  const mdp_valuation m = mdplike_valuation(g, 0, {-1, 0, 0, -1, 3});
  EXPECT_EQ(m[3].weights, (mdp_weights{{3, 1.0}, {2, 0.5}, {1, 0.5}}));
  // b is p's last cycle node and does not lead through p: the flag is set
  // first, then cleared because b compares worse than p.
  EXPECT_EQ(m[3].flag, std::optional<bool>(false));
  EXPECT_EQ(m[4].weights, (mdp_weights{{4, 1.0}, {3, 1.0}, {2, 0.5}, {1, 0.5}}));
  EXPECT_LT(compare_mdplike_valuation(g, m, 2, 3), 0);
  EXPECT_GT(compare_mdplike_valuation(g, m, 3, 2), 0);
  EXPECT_EQ(compare_mdplike_valuation(g, m, 3, 3), 0);
}

TEST(MdplikeValuation, ComparisonTable) {
  // Node priorities: 0 -> 1, 1 -> 2, 2 -> 3, 3 -> 4.
  const paritygame g = make_game({{1, 1, {0}}, {2, 0, {0}}, {3, 0, {0}}, {4, 0, {0}}});
  const std::optional<bool> none, yes(true), no(false);
  const struct {
    mdp_node_value a, b;
    int want;
  } cases[] = {
      {{{{3, 1.0}}, none}, {{{1, 1.0}}, none}, 1},                 // different keys: by reward
      {{{{2, 1.0}}, none}, {{{1, 1.0}}, none}, -1},                // an odd key is bad
      {{{{3, 2.0}}, none}, {{{3, 1.0}}, none}, 1},                 // more of an even key
      {{{{2, 2.0}}, none}, {{{2, 1.0}}, none}, -1},                // more of an odd key
      {{{{3, 1.0}, {1, 1.0}}, none}, {{{3, 1.0}}, none}, 1},       // a longer: its next key decides
      {{{{3, 1.0}}, none}, {{{3, 1.0}, {2, 1.0}}, none}, 1},       // b longer by an odd key
      {{{}, yes}, {{}, none}, 1},
      {{{}, no}, {{}, none}, -1},
      {{{}, none}, {{}, yes}, -1},
      {{{}, none}, {{}, no}, 1},
      {{{}, yes}, {{}, no}, 1},
      {{{}, no}, {{}, yes}, -1},
      {{{}, yes}, {{}, yes}, 1},   // equal flags of two nodes: the first decides
      {{{}, no}, {{}, no}, -1},
      {{{}, none}, {{}, none}, 0},
  };
  for (const auto& c : cases) {
    const mdp_valuation m = {c.a, c.b};
    EXPECT_EQ(compare_mdplike_valuation(g, m, 0, 1), c.want)
        << c.a.weights.size() << " " << c.b.weights.size();
  }
}

TEST(MdplikeValuation, UnreachedNodesArePrintedAndFail) {
  // Node 2 runs into a loop that never meets the sink.
  paritygame g = make_game({{1, 1, {0}}, {2, 0, {0}}, {2, 0, {2}}});
  for (node i = 0; i < 3; ++i) pg_set_desc(g, i, "n" + std::to_string(i));
  testing::internal::CaptureStdout();
  const std::string text = Solvercheck::failure_text([&] { mdplike_valuation(g, 0, {-1, 0, 2}); });
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(text, "failed");
  EXPECT_NE(out.find("\"n1 - GOOD\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"n2 - BAD\""), std::string::npos) << out;
  // Without descriptions the annotation itself fails.
  pg_set_desc(g, 1, std::nullopt);
  testing::internal::CaptureStdout();
  EXPECT_EQ(Solvercheck::failure_text([&] { mdplike_valuation(g, 0, {-1, 0, 2}); }), "Not found");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
