// Levelled diagnostic messages of the parity game library: a message has a
// level and is written only when the process-wide verbosity reaches it; texts
// are produced by functions that run only for messages that are written.
#pragma once

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace Basics {

constexpr int verbose_level = 2;
constexpr int debug_level = 3;

// Process-wide settings; init() restores the start-up values (standard
// output, verbosity 1, last message time 0.0, depth 0).
struct message_settings {
  std::ostream* message_output;
  int verbosity;
  double last_message_time;  // processor seconds at the latest tagged call
  int current_depth;
};

message_settings& settings();
void init();

inline int verbosity() { return settings().verbosity; }
inline void set_verbosity(int v) { settings().verbosity = v; }
inline std::ostream& message_output() { return *settings().message_output; }
inline void set_message_output(std::ostream& out) { settings().message_output = &out; }
inline double last_message_time() { return settings().last_message_time; }
inline int current_depth() { return settings().current_depth; }

// Processor time of the process in seconds.
double processor_time();

void init_message_timing();

namespace detail {
void write(const std::string& text);
std::string indent(int depth, const std::string& text);  // fails on a negative depth
std::string tag_prefix(const std::string& tag, double elapsed_seconds);
// The time stamp of a tagged call: a real processor-clock read when the
// message is written; a cheap estimate for suppressed calls (see basics.cpp).
double stamp(bool written);
} // namespace detail

// Writes text() unchanged (no newline added) and flushes, when verbosity >= level.
template <class Text>
void message(int level, Text&& text) {
  if (settings().verbosity >= level) detail::write(text());
}

template <class Text>
void message_depth(int level, int depth, Text&& text) {
  if (settings().verbosity >= level) detail::write(detail::indent(depth, text()));
}

// "[" Tag ": " elapsed " msec]  " text, indented by the depth. The time of
// the call becomes the last message time whether or not it is written.
template <class Tag, class Text>
void message_depth_tagged(int level, int depth, Tag&& tag, Text&& text) {
  const bool written = settings().verbosity >= level;
  const double t = detail::stamp(written);
  if (written) {
    std::string line = detail::tag_prefix(tag(), t - settings().last_message_time);
    line += text();
    detail::write(detail::indent(depth, line));
  }
  settings().last_message_time = t;
}

inline void message_incrdepth() { ++settings().current_depth; }
inline void message_decrdepth() { --settings().current_depth; }

template <class Text>
void message_autod(int level, Text&& text) {
  message_depth(level, settings().current_depth, std::forward<Text>(text));
}

template <class Tag, class Text>
void message_autotagged(int level, Tag&& tag, Text&& text) {
  message_depth_tagged(level, settings().current_depth, std::forward<Tag>(tag), std::forward<Text>(text));
}

// Pieces of s, each ending with its "\n" except possibly the last; no empty
// last piece.
std::vector<std::string> split_by_newline(const std::string& s);

// One tagged message per line of the text, each with its own prefix and time.
template <class Tag, class Text>
void message_autotagged_newline(int level, Tag&& tag, Text&& text) {
  if (settings().verbosity < level) return;
  for (const std::string& piece : split_by_newline(text())) {
    message_autotagged(level, tag, [&piece] { return piece; });
  }
}

} // namespace Basics
