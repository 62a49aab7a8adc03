/*
 * Keeps a process-wide tree of channels under one hidden global root and carries each text from
 * its sending channel up through the ancestors. Adding or removing a listener refreshes the cached
 * `listening` flags from that channel downwards, and the header's send templates test only that
 * flag before building a text and calling deliver. Every walk upwards ends at a root channel, just
 * below the global root. The tree is plain shared state without a lock, so use from several
 * threads needs ordering by the callers.
 */
#include "qorlib/src/utils/qormessage.hpp"

#include <algorithm>
#include <limits>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qormessage {

namespace {

// A function-local static is built on first use, so the root exists whichever operation runs
// first, even during static initialisation elsewhere.
const channel_ref& global_root() {
  static const channel_ref root = std::make_shared<message_channel>();
  return root;
}

// Hands back the reference it was given, so the check can sit inside an expression; `where`
// becomes the start of the exception text.
const channel_ref& need(const channel_ref& channel, const char* where) {
  if (!channel) detail::null_channel(where);
  return channel;
}

// The parent, or null for the global root (and for a removed channel whose
// former parent no longer exists).
channel_ref parent_of(const message_channel& channel) { return channel.parent.lock(); }

bool is_global_root(const channel_ref& channel) { return channel == global_root(); }

// Also true for the global root itself and for a channel whose parent has expired. After a false
// result the parent is neither null nor the global root, which the upward loops rely on.
bool is_root(const message_channel& channel) {
  const channel_ref p = parent_of(channel);
  return !p || is_global_root(p);
}

// Recomputes `listening` from this channel downwards, stopping wherever the
// value does not change. Explicit stack: the tree may be deep.
void update_listening(const channel_ref& start) {
  std::vector<channel_ref> stack{start};
  while (!stack.empty()) {
    const channel_ref c = std::move(stack.back());
    stack.pop_back();
    bool value = !c->listeners.empty();
    if (!value) {
      const channel_ref p = parent_of(*c);
      value = p && p->listening;
    }
    // Descendants derive their flag from this one, so an unchanged value leaves the subtree below
    // correct. If A loses its last listener, its child B is visited; when B has a listener of its
    // own, B stays true and the walk ends there.
    if (value == c->listening) continue;
    c->listening = value;
    for (auto it = c->children.rbegin(); it != c->children.rend(); ++it) stack.push_back(*it);
  }
}

channel_ref add_child(const channel_ref& parent, std::string title) {
  auto c = std::make_shared<message_channel>();
  c->ident = std::move(title);
  c->parent = parent;
  // A new channel has no listeners, so its flag is simply the parent's and no update_listening
  // pass is needed.
  c->listening = parent->listening;
  parent->children.insert(parent->children.begin(), c);
  return c;
}

} // namespace

namespace detail {

void null_channel(const char* where) {
  throw Qorexceptions::InvalidArgument(std::string(where) + ": no channel given");
}

void deliver(const channel_ref& sender, const std::string& text, std::int64_t depth) {
  channel_ref current = sender;
  std::uint64_t accumulated = static_cast<std::uint64_t>(depth);
  while (current && current->listening) {
    // Summed as unsigned so that overflow wraps instead of being undefined. With a starting depth
    // of 1, a sender depth of 2 and a parent depth of 3, the sender's listeners get 3 and the
    // parent's get 6.
    accumulated += static_cast<std::uint64_t>(current->depth);
    // A listener may attach or detach listeners while it runs: deliver to the
    // ones attached when the text arrived at this channel.
    const std::vector<listener_ref> targets = current->listeners;
    // Listeners at every level receive the original sender, not the channel they are attached to.
    // One detached during this loop still gets the current text, because the copy keeps it alive.
    for (const auto& l : targets) l->function(sender, text, static_cast<std::int64_t>(accumulated));
    if (is_root(*current)) break;
    current = parent_of(*current);
  }
}

} // namespace detail

void init() { (void)global_root(); }

channel_ref add_named_channel(const channel_ref& parent, const std::string& title) {
  need(parent, "Qormessage.add_named_channel");
  // The empty title marks anonymous channels, so a named one may not use it. Titles need to be
  // unique only among direct siblings.
  if (title.empty()) throw MessageException("Qormessage.add_named_channel: Cannot add empty title.");
  for (const auto& c : parent->children)
    if (c->ident == title) throw MessageException("Qormessage.add_named_channel: Channel already exists.");
  return add_child(parent, title);
}

channel_ref add_named_root_channel(const std::string& title) { return add_named_channel(global_root(), title); }

channel_ref add_anonymous_channel(const channel_ref& parent) {
  return add_child(need(parent, "Qormessage.add_anonymous_channel"), "");
}

channel_ref add_anonymous_root_channel() { return add_anonymous_channel(global_root()); }

channel_ref find_channel(const channel_ref& parent, const std::string& title) {
  need(parent, "Qormessage.find_channel");
  if (title.empty()) throw MessageException("Qormessage.find_channel: Cannot find anonymous channels.");
  for (const auto& c : parent->children)
    if (c->ident == title) return c;
  throw MessageException("Qormessage.find_channel: Channel could not be found.");
}

channel_ref find_root_channel(const std::string& title) { return find_channel(global_root(), title); }

channel_ref get_parent_channel(const channel_ref& channel) {
  need(channel, "Qormessage.get_parent_channel");
  // Checked first so that the global root cannot be returned as a parent.
  if (is_root(*channel)) throw MessageException("Qormessage.get_parent_channel: Channel is a root channel.");
  return parent_of(*channel);
}

bool is_root_channel(const channel_ref& channel) { return is_root(*need(channel, "Qormessage.is_root_channel")); }

std::vector<channel_ref> get_channels(const channel_ref& channel) {
  // Returns a copy, so the caller can add or remove channels while iterating over it.
  return need(channel, "Qormessage.get_channels")->children;
}

std::vector<channel_ref> get_root_channels() { return global_root()->children; }

std::string get_channel_ident(const channel_ref& channel) { return need(channel, "Qormessage.get_channel_ident")->ident; }

std::string get_full_ident(const channel_ref& channel) {
  need(channel, "Qormessage.get_full_ident");
  // Titles from the channel up to its root channel, then joined top-down.
  std::vector<const std::string*> titles;
  channel_ref c = channel;
  for (;;) {
    titles.push_back(&c->ident);
    if (is_root(*c)) break;
    c = parent_of(*c);
  }
  std::string out;
  for (auto it = titles.rbegin(); it != titles.rend(); ++it) {
    // An anonymous channel contributes an empty title but keeps its separator: an unnamed child of
    // "b" under root channel "a" gives "a->b->".
    if (it != titles.rbegin()) out += "->";
    out += **it;
  }
  return out;
}

bool channel_is_listening(const channel_ref& channel) {
  return need(channel, "Qormessage.channel_is_listening")->listening;
}

void remove_channel(const channel_ref& channel) {
  need(channel, "Qormessage.remove_channel");
  const channel_ref p = parent_of(*channel);
  if (!p) return;
  auto& kids = p->children;
  // This drops the tree's ownership, so the channel lives on only while someone else holds a
  // reference. A second removal finds nothing to erase.
  kids.erase(std::remove(kids.begin(), kids.end(), channel), kids.end());
}

listener_ref new_listener(listener_function function) {
  auto l = std::make_shared<message_listener>();
  l->function = std::move(function);
  return l;
}

void add_listener(const listener_ref& listener, const channel_ref& channel) {
  need(channel, "Qormessage.add_listener");
  if (!listener || !listener->function)
    throw Qorexceptions::InvalidArgument("Qormessage.add_listener: no listener function given");
  // Duplicates are not filtered: a listener added twice is called twice per text.
  channel->listeners.insert(channel->listeners.begin(), listener);
  update_listening(channel);
}

void remove_listener(const listener_ref& listener, const channel_ref& channel) {
  need(channel, "Qormessage.remove_listener");
  auto& ls = channel->listeners;
  ls.erase(std::remove(ls.begin(), ls.end(), listener), ls.end());
  update_listening(channel);
}

void increase_depth(const channel_ref& channel) {
  auto& d = need(channel, "Qormessage.increase_depth")->depth;
  d = static_cast<std::int64_t>(static_cast<std::uint64_t>(d) + 1u);
}

void decrease_depth(const channel_ref& channel) {
  auto& d = need(channel, "Qormessage.decrease_depth")->depth;
  d = static_cast<std::int64_t>(static_cast<std::uint64_t>(d) - 1u);
}

listener_function default_message_listener(std::optional<bool> ident_mode, std::int64_t width,
                                           std::function<void(const std::string&)> output) {
  if (!output) throw Qorexceptions::InvalidArgument("Qormessage.default_message_listener: no output function given");
  // Copies of a std::function copy its captures, so the flag is shared to let all copies agree on
  // whether the line is open.
  auto mid_line = std::make_shared<bool>(false);
  return [ident_mode, width, output = std::move(output), mid_line](const channel_ref& channel,
                                                                  const std::string& text, std::int64_t depth) {
    std::size_t from = 0;
    while (from < text.size()) {
      const std::size_t nl = text.find('\n', from);
      const std::size_t end = nl == std::string::npos ? text.size() : nl + 1;
      const std::string_view piece(text.data() + from, end - from);
      from = end;
      if (*mid_line) {
        output(std::string(piece));
      } else {
        // Negative depths or widths indent by nothing; an absurd product is
        // capped rather than overflowing.
        std::int64_t blanks = 0;
        // True means the exact product did not fit: equal signs make it too large, unequal signs
        // make it negative and so 0.
        if (__builtin_mul_overflow(depth, width, &blanks))
          blanks = (depth < 0) == (width < 0) ? std::numeric_limits<std::int64_t>::max() : 0;
        if (blanks < 0) blanks = 0;
        std::string line(static_cast<std::size_t>(blanks), ' ');
        // This tests whether a mode is present, not its value; a present false still writes a
        // prefix.
        if (ident_mode) {
          line += '[';
          line += *ident_mode ? get_full_ident(channel) : channel->ident;
          line += "] ";
        }
        // With depth 2 and width 3, "a\nb" is written as two pieces, each behind six blanks. The
        // second leaves the line open, so a following "c\n" goes out bare, whichever channel sent
        // it.
        line.append(piece);
        output(line);
      }
      *mid_line = nl == std::string::npos;
    }
  };
}

} // namespace Qormessage
