/*
 * Captures what the levelled message functions write in a string stream and compares the text, the
 * depth and the last message time. The settings are process-wide, so the fixture resets them
 * around each test. Verbosity starts at 1, which makes level 1 a written message and level 2 or
 * above a suppressed one. Elapsed times differ between runs, so tagged lines are matched by
 * regular expression instead of by equality.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "torvane/src/torvane/basics.hpp"

namespace {

// Each test starts from the start-up state, writing into a string stream.
class BasicsTest : public ::testing::Test {
protected:
  void SetUp() override {
    Basics::init();
    Basics::set_message_output(out);
  }
  // The settings hold a bare pointer to out, so it must be replaced before the stream is destroyed
  // with the fixture.
  void TearDown() override { Basics::init(); }
  std::ostringstream out;
};

// Spins instead of sleeping, because processor time stands still while the process is blocked.
void burn_cpu(double seconds) {
  const double start = Basics::processor_time();
  volatile double x = 0;
  while (Basics::processor_time() - start < seconds) x = x + 1;
}

TEST_F(BasicsTest, LevelDecidesAndSuppressedTextsAreNeverBuilt) {
  int calls = 0;
  auto text = [&calls] {
    ++calls;
    return std::string("x");
  };
  Basics::message(1, text);  // level equals verbosity: written
  Basics::message(2, text);  // above it: suppressed
  Basics::message_depth(2, 1, text);
  // The tag function counts too, so the final count of 1 also shows that a suppressed call never
  // asks for its tag.
  Basics::message_autotagged(2, [&] { return std::string(++calls, 't'); }, text);
  Basics::message_autotagged_newline(2, [] { return std::string("t"); }, text);
  EXPECT_EQ(out.str(), "x");
  EXPECT_EQ(calls, 1);
}

TEST_F(BasicsTest, DepthIndentsTwoBlanksPerLevel) {
  Basics::message_depth(1, 0, [] { return std::string("a\n"); });
  Basics::message_depth(1, 3, [] { return std::string("b"); });
  Basics::message_incrdepth();
  Basics::message_autod(1, [] { return std::string("c"); });
  Basics::message_decrdepth();
  EXPECT_EQ(out.str(), "a\n      b  c");
  EXPECT_EQ(Basics::current_depth(), 0);
}

TEST_F(BasicsTest, NegativeDepthFailsOnlyWhenWritten) {
  Basics::message_decrdepth();
  // The decrement to -1 is accepted; the check sits in the indentation step, which a suppressed
  // message never reaches.
  EXPECT_THROW(Basics::message_autod(1, [] { return std::string("a"); }), std::invalid_argument);
  EXPECT_NO_THROW(Basics::message_autod(2, [] { return std::string("a"); }));
  EXPECT_EQ(out.str(), "");
}

// Only a first letter a to z is raised; a digit stays and an empty tag leaves the bracket bare.
// Depth 3 puts six blanks before the bracket.
TEST_F(BasicsTest, TaggedPrefixLayout) {
  struct Case {
    const char* tag;
    int depth;
    const char* expect;
  } cases[] = {
      {"MAIN", 1, R"(  \[MAIN: \d+\.\d\d msec\]  Considering game\.\.\.\n)"},
      {"recursive", 0, R"(\[Recursive: \d+\.\d\d msec\]  Considering game\.\.\.\n)"},
      {"", 3, R"(      \[: \d+\.\d\d msec\]  Considering game\.\.\.\n)"},
      {"9lives", 0, R"(\[9lives: \d+\.\d\d msec\]  Considering game\.\.\.\n)"},
  };
  for (const Case& c : cases) {
    out.str("");
    Basics::message_depth_tagged(1, c.depth, [&] { return std::string(c.tag); },
                                 [] { return std::string("Considering game...\n"); });
    EXPECT_TRUE(std::regex_match(out.str(), std::regex(c.expect))) << c.tag << ": " << out.str();
  }
}

TEST_F(BasicsTest, TaggedTimeMeasuresFromPreviousCallWrittenOrNot) {
  burn_cpu(0.03);
  // Suppressed, but it still moves the last message time to its own time.
  Basics::message_depth_tagged(5, 0, [] { return std::string("T"); }, [] { return std::string("x"); });
  const double moved = Basics::last_message_time();
  // Start-up left 0.0 here, so a value above 0.02 can only come from the suppressed call.
  EXPECT_GT(moved, 0.02);
  EXPECT_NEAR(moved, Basics::processor_time(), 0.005);
  Basics::message_depth_tagged(1, 0, [] { return std::string("T"); }, [] { return std::string("x"); });
  std::smatch m;
  const std::string s = out.str();
  ASSERT_TRUE(std::regex_match(s, m, std::regex(R"(\[T: (\d+\.\d\d) msec\]  x)")));
  EXPECT_LT(std::stod(m[1].str()), 5.0);  // not the 30 ms since start-up
}

TEST_F(BasicsTest, InitMessageTimingReadsTheClock) {
  // Burning 10 ms puts the clock beyond the 5 ms tolerance, so a stamp left at 0.0 would fail.
  burn_cpu(0.01);
  Basics::init_message_timing();
  EXPECT_NEAR(Basics::last_message_time(), Basics::processor_time(), 0.005);
}

TEST_F(BasicsTest, SplitByNewline) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Basics::split_by_newline(""), V{});
  EXPECT_EQ(Basics::split_by_newline("a"), V{"a"});
  EXPECT_EQ(Basics::split_by_newline("a\nb"), (V{"a\n", "b"}));
  EXPECT_EQ(Basics::split_by_newline("a\n\nb\n"), (V{"a\n", "\n", "b\n"}));
}

TEST_F(BasicsTest, NewlineTaggedWritesOnePrefixPerLine) {
  // An empty text has no pieces, so no tagged call is made and the time stays exactly equal.
  const double before = Basics::last_message_time();
  Basics::message_autotagged_newline(1, [] { return std::string("x"); }, [] { return std::string(); });
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(Basics::last_message_time(), before);

  int tags = 0;
  Basics::message_autotagged_newline(1, [&] { ++tags; return std::string("main"); }, [] { return std::string("a\nb"); });
  EXPECT_TRUE(std::regex_match(out.str(), std::regex(R"(\[Main: \d+\.\d\d msec\]  a\n\[Main: \d+\.\d\d msec\]  b)")))
      << out.str();
  EXPECT_EQ(tags, 2);
}

TEST_F(BasicsTest, FailingTextWritesNothing) {
  EXPECT_THROW(Basics::message(1, []() -> std::string { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(out.str(), "");
}

} // namespace
