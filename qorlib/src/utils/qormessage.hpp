// Message channels: a process-wide tree of named or anonymous channels. A text
// sent on a channel reaches the listeners of the channel and of its ancestors,
// with a depth for indentation. Texts are given as producers and built only
// when some listener can receive them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Qormessage {

// The failure of this module; what() is the exact text.
class MessageException : public std::runtime_error {
public:
  explicit MessageException(const std::string& text) : std::runtime_error(text) {}
};

struct message_channel;
struct message_listener;

// Channels and listeners have identity: they are handled through shared
// pointers and never compared by content.
using channel_ref = std::shared_ptr<message_channel>;
using listener_ref = std::shared_ptr<message_listener>;

// (sending channel, text, accumulated depth).
using listener_function = std::function<void(const channel_ref&, const std::string&, std::int64_t)>;
using text_producer = std::function<std::string()>;

struct message_listener {
  listener_function function;
};

// A node of the channel tree. Change it only through the operations below:
// `listening` is a cache that they keep up to date.
struct message_channel {
  std::string ident;                     // "" for an anonymous channel
  std::vector<listener_ref> listeners;   // newest first
  std::vector<channel_ref> children;     // newest first
  // The parent does not own its place through the child: the tree holds every
  // linked channel from the global root down, so a linked channel's parent is
  // always alive. Only the global root has none.
  std::weak_ptr<message_channel> parent;
  std::int64_t depth = 0;
  bool listening = false;
};

// Creates the global root channel. Called once by the program's start-up;
// the operations below also create it on first use.
void init();

channel_ref add_named_channel(const channel_ref& parent, const std::string& title);
channel_ref add_named_root_channel(const std::string& title);
channel_ref add_anonymous_channel(const channel_ref& parent);
channel_ref add_anonymous_root_channel();

// The newest direct child with this title; empty titles and missing children
// fail.
channel_ref find_channel(const channel_ref& parent, const std::string& title);
channel_ref find_root_channel(const std::string& title);

// Fails for root channels: the global root is never handed out.
channel_ref get_parent_channel(const channel_ref& channel);
bool is_root_channel(const channel_ref& channel);

std::vector<channel_ref> get_channels(const channel_ref& channel);
std::vector<channel_ref> get_root_channels();
std::string get_channel_ident(const channel_ref& channel);
// Titles from the root channel down, joined with "->".
std::string get_full_ident(const channel_ref& channel);
bool channel_is_listening(const channel_ref& channel);

// Unlinks the channel from its parent's children; the channel keeps its own
// parent link, so texts sent on it still travel upwards.
void remove_channel(const channel_ref& channel);

listener_ref new_listener(listener_function function);
void add_listener(const listener_ref& listener, const channel_ref& channel);
// Removes every occurrence of the listener from the channel.
void remove_listener(const listener_ref& listener, const channel_ref& channel);

namespace detail {
[[noreturn]] void null_channel(const char* where);
// Hands a produced text to the listeners from the sender upwards.
void deliver(const channel_ref& channel, const std::string& text, std::int64_t depth);
} // namespace detail

// Without a reachable listener this is one flag test and the producer (any
// callable returning a text) is not called; otherwise it runs once.
template <class Producer>
inline void send_message_depth(const channel_ref& channel, Producer&& producer, std::int64_t depth) {
  if (!channel) detail::null_channel("Qormessage.send_message_depth");
  if (!channel->listening) return;
  const std::string text = producer();
  detail::deliver(channel, text, depth);
}
template <class Producer>
inline void send_message(const channel_ref& channel, Producer&& producer) {
  send_message_depth(channel, std::forward<Producer>(producer), 0);
}
void increase_depth(const channel_ref& channel);
void decrease_depth(const channel_ref& channel);

// A listener function that writes each line of a text through output, behind
// depth * width blanks (a negative product counts as 0) and a prefix: none when
// ident_mode is absent, "[title] " when false, "[full ident] " when true. A text
// that does not end with a newline leaves the line open for the next one.
listener_function default_message_listener(std::optional<bool> ident_mode, std::int64_t width,
                                           std::function<void(const std::string&)> output);

} // namespace Qormessage
