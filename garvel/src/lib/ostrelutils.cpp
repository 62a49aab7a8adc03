/*
 * Parses integer lists, holds one process-wide agent list behind a getter and a setter, and
 * formats padding and escaped characters.
 */
#include "garvel/src/lib/ostrelutils.hpp"

#include <charconv>

namespace OstrelUtils {

namespace {

// Built on first use with agents 1 to 5. The getter hands out a reference to this same list, so a
// later cl_set_agents shows through it.
std::vector<int>& agents() {
  static std::vector<int> list{1, 2, 3, 4, 5};
  return list;
}

} // namespace

std::vector<int> intlist_of_string(const std::string& s) {
  std::vector<int> out;
  auto sep = [](char c) { return c == ' ' || c == '\t' || c == ','; };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && sep(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t j = i;
    while (j < s.size() && !sep(s[j])) ++j;
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data() + i, s.data() + j, value);
    // Requiring the whole token to be consumed rejects "3x"; values outside int fail through ec.
    if (ec != std::errc() || end != s.data() + j)
      throw std::invalid_argument("OstrelUtils.intlist_of_string: not an integer: " + s.substr(i, j - i));
    out.push_back(value);
    i = j;
  }
  return out;
}

const std::vector<int>& cl_get_agents() { return agents(); }

void cl_set_agents(std::vector<int> list) {
  // Sorting places equal numbers side by side before uniq runs.
  std::stable_sort(list.begin(), list.end());
  agents() = uniq(list);
}

void startup() { (void)agents(); }

namespace Args {

std::string padding(int n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' '); }

std::string escaped(char ch) {
  switch (ch) {
  case '\\': return "\\\\";
  case '\'': return "\\'";
  case '\n': return "\\n";
  case '\t': return "\\t";
  case '\r': return "\\r";
  case '\b': return "\\b";
  default: break;
  }
  const unsigned char c = static_cast<unsigned char>(ch);
  if (c >= 32 && c < 127) return std::string(1, ch);
  // Three decimal digits, not octal: byte 27 becomes "\027" and byte 200 becomes "\200".
  char text[5] = {'\\', static_cast<char>('0' + c / 100), static_cast<char>('0' + c / 10 % 10),
                  static_cast<char>('0' + c % 10), 0};
  return text;
}

} // namespace Args

} // namespace OstrelUtils
