// Small text operations on byte strings: a character is one byte, positions
// count from 0. Results are new values; arguments are never changed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Qorstrings {

// The decimal text of n: how messages print counts, ids and priorities.
std::string str(std::int64_t n);

// s from position i to the end; i outside 0 .. length(s) is an invalid-argument
// failure.
std::string rest_string(std::string_view s, std::int64_t i);

// The pieces of s between occurrences of c; n occurrences give n + 1 pieces,
// empty pieces included (the empty text gives one empty piece).
std::vector<std::string> explode(std::string_view s, char c);

// The pieces joined with c between neighbours; inverse of explode.
std::string implode(const std::vector<std::string>& pieces, char c);

// n copies of c before every non-empty line; empty lines stay empty. A
// negative n is an invalid-argument failure.
std::string indent(std::string_view s, std::int64_t n, char c);

// Position of the first c in s, -1 when there is none.
std::int64_t index2(std::string_view s, char c);

// s with "\n" inserted so that lines fit into width characters: an existing
// newline within reach ends a line, otherwise the last blank within the first
// width characters stays at the end of the line, otherwise the line is cut at
// width. The character argument is accepted for the callers' sake and has no
// effect: lines always break at blanks. A width below 1 would never finish and
// is an invalid-argument failure.
std::string break_(std::string_view s, std::int64_t width, char c);

// indent(break_(s, width, ' '), indentation, ' ').
std::string break_and_indent(std::string_view s, std::int64_t indentation, std::int64_t width);

// Characters after the last newline; length(s) without one.
std::int64_t last_line_length(std::string_view s);

// s padded with c on the right (fillup) or the left (fillup_left) up to n
// characters; s unchanged when it already has n or more.
std::string fillup(std::string_view s, std::int64_t n, char c);
std::string fillup_left(std::string_view s, std::int64_t n, char c);

std::vector<char> to_char_array(std::string_view s);

} // namespace Qorstrings
