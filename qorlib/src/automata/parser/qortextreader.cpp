#include "qorlib/src/automata/parser/qortextreader.hpp"

#include <algorithm>
#include <cstdio>

namespace Qortextreader {

std::string read_all(std::istream& in) {
  std::string data;
  constexpr std::size_t chunk = 1 << 20;
  std::size_t used = 0;
  for (;;) {
    data.resize(used + chunk);
    in.read(data.data() + used, static_cast<std::streamsize>(chunk));
    const std::streamsize got = in.gcount();
    used += static_cast<std::size_t>(got);
    if (got < static_cast<std::streamsize>(chunk)) break;
  }
  data.resize(used);
  return data;
}

namespace {

position position_at(std::string_view text, const char* at, bool plus_end) {
  const char* b = text.data();
  const std::int64_t line = std::count(b, at, '\n');
  const char* line_start = at;
  while (line_start > b && line_start[-1] != '\n') --line_start;
  return position{line, static_cast<std::int64_t>(at - line_start) + (plus_end ? 1 : 0)};
}

} // namespace

position scanner::where() const { return position_at(whole(), p_, at_end_); }

void lexer_failure(std::string_view text, const char* at, bool unterminated) {
  const position pos = position_at(text, at, false);
  std::string what;
  if (unterminated) {
    what = "unterminated annotation";
  } else {
    const unsigned char c = static_cast<unsigned char>(*at);
    char buf[32];
    if (c > 0x20 && c < 0x7f) std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
    else std::snprintf(buf, sizeof buf, "unexpected byte 0x%02x", c);
    what = buf;
  }
  throw Qorexceptions::Failure("Lexer failure: " + what + " at line " + std::to_string(pos.line) + ", column " +
                               std::to_string(pos.column));
}

std::string number_too_large(std::string_view digits) {
  constexpr std::size_t shown = 40;
  std::string d(digits.substr(0, shown));
  if (digits.size() > shown) d += "...";
  return "number too large: " + d;
}

} // namespace Qortextreader
