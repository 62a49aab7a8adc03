/*
 * Cuts, joins, wraps and pads byte strings, scanning views and copying the parts into fresh
 * results. A position, width or indentation out of range throws InvalidArgument before any output
 * is built, while the fill functions treat a negative target as nothing to add. break_and_indent
 * chains the line breaker into the indenter, so wrapping happens before the margin is added.
 */
#include "qorlib/src/data/qorstrings.hpp"

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorstrings {

std::string str(std::int64_t n) { return std::to_string(n); }

std::string rest_string(std::string_view s, std::int64_t i) {
  // i equal to the length passes and gives the empty text.
  if (i < 0 || static_cast<std::uint64_t>(i) > s.size())
    throw Qorexceptions::InvalidArgument("Qorstrings.rest_string: index out of bounds");
  return std::string(s.substr(static_cast<std::size_t>(i)));
}

std::vector<std::string> explode(std::string_view s, char c) {
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find(c, from);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(s.substr(from, at - from));
    // For "a,,b" cut at ',' from runs through 0, 2 and 3, giving "a", "" and "b". After a trailing
    // separator from equals the length, which substr still accepts, so the last piece is empty.
    from = at + 1;
  }
  pieces.emplace_back(s.substr(from));
  return pieces;
}

std::string implode(const std::vector<std::string>& pieces, char c) {
  std::string out;
  // There is one separator fewer than pieces; the empty case is split off because the unsigned
  // subtraction would wrap around.
  std::size_t total = pieces.empty() ? 0 : pieces.size() - 1;
  for (const auto& p : pieces) total += p.size();
  out.reserve(total);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(c);
    out += pieces[i];
  }
  return out;
}

std::string indent(std::string_view s, std::int64_t n, char c) {
  if (n < 0) throw Qorexceptions::InvalidArgument("Qorstrings.indent: negative indentation");
  const std::string pad(static_cast<std::size_t>(n), c);
  std::string out;
  out.reserve(s.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = s.find('\n', from);
    const std::size_t end = at == std::string_view::npos ? s.size() : at;
    // Only lines with characters get the pad: "a\n\nb" with n = 2 becomes "  a\n\n  b", and
    // nothing follows a final newline.
    if (end > from) {
      out += pad;
      out.append(s.substr(from, end - from));
    }
    if (at == std::string_view::npos) break;
    out.push_back('\n');
    from = at + 1;
  }
  return out;
}

std::int64_t index2(std::string_view s, char c) {
  const std::size_t at = s.find(c);
  return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at);
}

std::string break_(std::string_view s, std::int64_t width, char /*c*/) {
  if (width < 1) throw Qorexceptions::InvalidArgument("Qorstrings.break: width must be at least 1");
  std::string out;
  out.reserve(s.size() + s.size() / static_cast<std::uint64_t>(width) + 1);
  // One line per round; only the first width + 1 characters of the rest are
  // looked at, so long texts stay linear.
  for (;;) {
    if (static_cast<std::uint64_t>(s.size()) <= static_cast<std::uint64_t>(width)) {
      out.append(s);
      return out;
    }
    const std::size_t w = static_cast<std::size_t>(width);
    // Looking one character past the width catches a newline right after a full line. With width
    // 3, "abc\nd" keeps its own break; otherwise a second newline would go in before it and leave
    // an empty line.
    const std::size_t nl = s.substr(0, w + 1).find('\n');
    if (nl != std::string_view::npos) {
      out.append(s.substr(0, nl + 1));
      s.remove_prefix(nl + 1);
      continue;
    }
    // The blank lies within the first w characters, so the line still fits with it: width 5 turns
    // "ab cd ef" into "ab \ncd ef".
    const std::size_t blank = s.substr(0, w).rfind(' ');
    if (blank != std::string_view::npos) {
      out.append(s.substr(0, blank + 1));
      out.push_back('\n');
      s.remove_prefix(blank + 1);
    } else {
      out.append(s.substr(0, w));
      out.push_back('\n');
      s.remove_prefix(w);
    }
  }
}

std::string break_and_indent(std::string_view s, std::int64_t indentation, std::int64_t width) {
  // The width counts before indenting, so a finished line can reach indentation + width
  // characters.
  return indent(break_(s, width, ' '), indentation, ' ');
}

std::int64_t last_line_length(std::string_view s) {
  const std::size_t at = s.rfind('\n');
  if (at == std::string_view::npos) return static_cast<std::int64_t>(s.size());
  return static_cast<std::int64_t>(s.size() - at - 1);
}

std::string fillup(std::string_view s, std::int64_t n, char c) {
  std::string out(s);
  // Testing n > 0 first keeps a negative n from turning into a huge unsigned length.
  if (n > 0 && s.size() < static_cast<std::uint64_t>(n)) out.append(static_cast<std::size_t>(n) - s.size(), c);
  return out;
}

std::string fillup_left(std::string_view s, std::int64_t n, char c) {
  if (n > 0 && s.size() < static_cast<std::uint64_t>(n)) {
    std::string out(static_cast<std::size_t>(n) - s.size(), c);
    out.append(s);
    return out;
  }
  return std::string(s);
}

std::vector<char> to_char_array(std::string_view s) { return std::vector<char>(s.begin(), s.end()); }

} // namespace Qorstrings
