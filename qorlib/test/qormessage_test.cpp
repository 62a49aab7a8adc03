/*
 * Checks a tree of message channels and the listeners attached to it. A message starts at one
 * channel and climbs to the root, adding up the depths stored on the way, and its text comes from
 * a producer function that is not run when no listener can hear it. The channel tests build small
 * trees and read a Recorder's log to see what arrived, from which sender and at which depth. The
 * last two tests call the default listener directly and collect what it writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "qorlib/src/utils/qormessage.hpp"

using namespace Qormessage;

namespace {

// Root channel titles are process-wide; each test uses titles of its own.
// The channel is kept as a plain address: the log lives in a listener
// attached to that channel, and a strong reference would tie a knot.
struct Received {
  const message_channel* channel;
  std::string text;
  std::int64_t depth;
};

// The listener captures its own copy of the shared pointer, so it can still log when a channel
// keeps it longer than the Recorder lives. Members are initialised in declaration order, so log
// has to stay above listener.
struct Recorder {
  std::shared_ptr<std::vector<Received>> log = std::make_shared<std::vector<Received>>();
  listener_ref listener = new_listener([log = log](const channel_ref& c, const std::string& t, std::int64_t d) {
    log->push_back({c.get(), t, d});
  });
};

// Compares the whole text of the exception. An exception of another type is not caught here and
// fails the calling test.
template <class F>
void expect_message_failure(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no failure, expected " << text;
  } catch (const MessageException& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

} // namespace

TEST(Channels, TitlesAreUniquePerParentAndFoundAmongDirectChildrenOnly) {
  init();
  const auto a = add_named_root_channel("titles-a");
  const auto b = add_named_root_channel("titles-b");
  const auto x = add_named_channel(a, "x");
  expect_message_failure([&] { add_named_channel(a, "x"); }, "Qormessage.add_named_channel: Channel already exists.");
  expect_message_failure([&] { add_named_root_channel("titles-a"); },
                         "Qormessage.add_named_channel: Channel already exists.");
  expect_message_failure([&] { add_named_channel(a, ""); }, "Qormessage.add_named_channel: Cannot add empty title.");
  // Titles need to differ only among siblings, so b may hold an x as well. Anonymous channels
  // escape the check, and a takes two of them.
  EXPECT_NO_THROW(add_named_channel(b, "x"));
  add_anonymous_channel(a);
  add_anonymous_channel(a);
  const auto grandchild = add_named_channel(x, "deep");

  EXPECT_EQ(find_channel(a, "x"), x);
  EXPECT_EQ(find_root_channel("titles-a"), a);
  expect_message_failure([&] { find_channel(a, ""); }, "Qormessage.find_channel: Cannot find anonymous channels.");
  expect_message_failure([&] { find_channel(a, "deep"); }, "Qormessage.find_channel: Channel could not be found.");
  // x and the two anonymous channels make three; the grandchild hangs below x and is not counted.
  EXPECT_EQ(get_channels(a).size(), 3u);
  EXPECT_EQ(get_channels(a).back(), x);  // newest first
  EXPECT_EQ(get_channel_ident(grandchild), "deep");
  EXPECT_EQ(get_full_ident(grandchild), "titles-a->x->deep");
  // The newest child is anonymous, so its empty title leaves the path ending in the arrow.
  EXPECT_EQ(get_full_ident(get_channels(a).front()), "titles-a->");
  EXPECT_EQ(get_full_ident(a), "titles-a");

  const auto roots = get_root_channels();
  EXPECT_EQ(roots.front(), b);
  EXPECT_NE(std::find(roots.begin(), roots.end(), a), roots.end());
}

TEST(Channels, ParentsOfRootAndLowerChannels) {
  const auto r = add_named_root_channel("parents-r");
  const auto c = add_anonymous_channel(r);
  const auto g = add_anonymous_channel(c);
  expect_message_failure([&] { get_parent_channel(r); }, "Qormessage.get_parent_channel: Channel is a root channel.");
  EXPECT_EQ(get_parent_channel(c), r);
  EXPECT_EQ(get_parent_channel(g), c);
  EXPECT_TRUE(is_root_channel(r));
  EXPECT_FALSE(is_root_channel(c));
}

TEST(Channels, ListeningFlagsFollowListenersDownTheTree) {
  const auto r = add_anonymous_root_channel();
  const auto c = add_anonymous_channel(r);
  const auto g = add_anonymous_channel(c);
  Recorder on_root, on_child;
  EXPECT_FALSE(channel_is_listening(g));

  add_listener(on_root.listener, r);
  EXPECT_TRUE(channel_is_listening(c));
  EXPECT_TRUE(channel_is_listening(g));
  EXPECT_TRUE(channel_is_listening(add_anonymous_channel(g)));  // born under a listening parent

  add_listener(on_child.listener, c);
  // Taking the root's listener away recomputes the flags below it: c stays on through its own
  // listener, and g through c.
  remove_listener(on_root.listener, r);
  EXPECT_FALSE(channel_is_listening(r));
  EXPECT_TRUE(channel_is_listening(c));
  EXPECT_TRUE(channel_is_listening(g));
  remove_listener(on_child.listener, c);
  EXPECT_FALSE(channel_is_listening(c));
  EXPECT_FALSE(channel_is_listening(g));
}

TEST(Channels, NoReachableListenerMeansTheProducerIsNotCalled) {
  const auto r = add_anonymous_root_channel();
  const auto c = add_anonymous_channel(r);
  Recorder elsewhere;
  add_listener(elsewhere.listener, add_anonymous_channel(c));  // a child's listener does not count
  int calls = 0;
  send_message(c, [&] { ++calls; return std::string("expensive"); });
  send_message_depth(r, [&] { ++calls; return std::string("expensive"); }, 4);
  EXPECT_EQ(calls, 0);

  Recorder on_root;
  add_listener(on_root.listener, r);
  send_message(c, [&] { ++calls; return std::string("now"); });
  EXPECT_EQ(calls, 1);
}

TEST(Channels, DeliveryWalksUpAccumulatingDepths) {
  const auto r = add_anonymous_root_channel();
  const auto c = add_anonymous_channel(r);
  increase_depth(r);
  increase_depth(c);
  increase_depth(c);
  Recorder on_root, on_child;
  add_listener(on_root.listener, r);
  add_listener(on_child.listener, c);
  // The count starts at 3 and adds the sender's own depth first: 3 + 2 = 5 at c, then 5 + 1 = 6 at
  // r.
  send_message_depth(c, [] { return std::string("t"); }, 3);
  ASSERT_EQ(on_child.log->size(), 1u);
  ASSERT_EQ(on_root.log->size(), 1u);
  EXPECT_EQ((*on_child.log)[0].depth, 5);
  EXPECT_EQ((*on_root.log)[0].depth, 6);
  EXPECT_EQ((*on_root.log)[0].channel, c.get());  // always the sender

  // One listener on both channels hears the text once per channel.
  Recorder both;
  add_listener(both.listener, r);
  add_listener(both.listener, c);
  // Without a starting depth the count begins at 0, giving 2 at c and then 3 at r. The order of
  // the log shows that the sender's listeners are called before the parent's.
  send_message(c, [] { return std::string("u"); });
  ASSERT_EQ(both.log->size(), 2u);
  EXPECT_EQ((*both.log)[0].depth, 2);
  EXPECT_EQ((*both.log)[1].depth, 3);

  // Below zero the depth keeps counting.
  const auto z = add_anonymous_root_channel();
  Recorder on_z;
  add_listener(on_z.listener, z);
  decrease_depth(z);
  send_message_depth(z, [] { return std::string("v"); }, 0);
  EXPECT_EQ((*on_z.log)[0].depth, -1);
}

TEST(Channels, SameListenerTwiceHearsTwiceAndIsRemovedAtOnce) {
  const auto r = add_anonymous_root_channel();
  Recorder rec;
  add_listener(rec.listener, r);
  add_listener(rec.listener, r);
  send_message(r, [] { return std::string("x"); });
  EXPECT_EQ(rec.log->size(), 2u);
  remove_listener(rec.listener, r);
  EXPECT_FALSE(channel_is_listening(r));
  send_message(r, [] { return std::string("y"); });
  EXPECT_EQ(rec.log->size(), 2u);

  // Listeners made from one function are different listeners.
  listener_function f = [log = rec.log](const channel_ref& c, const std::string& t, std::int64_t d) {
    log->push_back({c.get(), t, d});
  };
  // Removal goes by the listener object, not by the function inside it, so l2 stays attached when
  // l1 goes.
  const auto l1 = new_listener(f), l2 = new_listener(f);
  add_listener(l1, r);
  add_listener(l2, r);
  remove_listener(l1, r);
  EXPECT_TRUE(channel_is_listening(r));
}

TEST(Channels, RemovedChannelStillSendsUpwardsButIsNoLongerReached) {
  const auto r = add_anonymous_root_channel();
  const auto c = add_named_channel(r, "gone");
  Recorder on_root;
  add_listener(on_root.listener, r);
  // Removal takes c out of the children of r, which frees its title, while c keeps its link to the
  // parent and can still send through it.
  remove_channel(c);
  expect_message_failure([&] { find_channel(r, "gone"); }, "Qormessage.find_channel: Channel could not be found.");
  EXPECT_NO_THROW(add_named_channel(r, "gone"));
  send_message(c, [] { return std::string("still"); });
  ASSERT_EQ(on_root.log->size(), 1u);
  // The parent's recomputation does not reach it: the stored flag stays.
  remove_listener(on_root.listener, r);
  EXPECT_TRUE(channel_is_listening(c));
}

TEST(Channels, ListenerFailuresReachTheSender) {
  const auto r = add_anonymous_root_channel();
  Recorder later;
  add_listener(later.listener, r);
  // Added after the recorder yet called before it: within one channel the newest listener comes
  // first, so this exception leaves the recorder's log empty.
  add_listener(new_listener([](const channel_ref&, const std::string&, std::int64_t) {
                 throw std::runtime_error("listener broke");
               }),
               r);
  EXPECT_THROW(send_message(r, [] { return std::string("x"); }), std::runtime_error);
  EXPECT_TRUE(later.log->empty());  // listeners not yet called are skipped
}

TEST(Channels, NullChannelsAreRefused) {
  EXPECT_THROW(add_anonymous_channel(nullptr), std::invalid_argument);
  EXPECT_THROW(send_message(nullptr, [] { return std::string(); }), std::invalid_argument);
}

TEST(DefaultListener, IndentsOnlyAtLineStartsAndKeepsTheLineStateAcrossTexts) {
  const auto r = add_anonymous_root_channel();
  std::vector<std::string> out;
  // The indentation is the depth times the step, here 2 * 2 = 4 spaces, and the text reaches the
  // sink line by line, not in one piece.
  const auto f = default_message_listener(std::nullopt, 2, [&](const std::string& s) { out.push_back(s); });
  f(r, "one\ntwo\n", 2);
  EXPECT_EQ(out, (std::vector<std::string>{"    one\n", "    two\n"}));
  out.clear();
  f(r, "open", 2);
  // The previous text ended without a newline, so this one continues that line and gets no
  // indentation.
  f(r, " closed\n", 2);
  EXPECT_EQ(out, (std::vector<std::string>{"    open", " closed\n"}));
  out.clear();
  // An empty text writes nothing and leaves the line state alone, so the newline after it is still
  // indented by 1 * 2 spaces.
  f(r, "", 2);
  f(r, "\n", 1);
  f(r, "a\n\nb", 0);
  EXPECT_EQ(out, (std::vector<std::string>{"  \n", "a\n", "\n", "b"}));
}

TEST(DefaultListener, PrefixesAndNegativeIndentation) {
  const auto a = add_named_root_channel("prefix-a");
  const auto b = add_named_channel(a, "b");
  std::string out;
  const auto write = [&](const std::string& s) { out += s; };
  // With true the prefix is the full path, with false the channel's own title, and without a value
  // there is none. The indentation stands before the prefix.
  default_message_listener(true, 1, write)(b, "x\n", 1);
  default_message_listener(false, 1, write)(b, "y\n", 0);
  // The product decides, not the sign of one factor: 3 * -2 gives no spaces, while -3 * -1 gives
  // three.
  default_message_listener(std::nullopt, 3, write)(b, "z\n", -2);
  default_message_listener(std::nullopt, -3, write)(b, "w\n", -1);
  EXPECT_EQ(out, " [prefix-a->b] x\n[b] y\nz\n   w\n");
}
