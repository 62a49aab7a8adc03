/*
 * Formats lists of 64-bit integers by fixing the element formatter of the header's generic
 * template; both presets go through custom_format_int.
 */
#include "qorlib/src/data/qorlist.hpp"

namespace Qorlist {

std::string custom_format_int(const std::string& opening, const std::string& closing, const std::string& sep,
                              const std::vector<std::int64_t>& l) {
  return custom_format(Qorbasedata::Formatters::def_int, opening, closing, sep, l);
}
// An empty list gives "[]", as the separator is written only between elements.
std::string format_int(const std::vector<std::int64_t>& l) { return custom_format_int("[", "]", ", ", l); }
std::string format_plain_int(const std::vector<std::int64_t>& l) { return custom_format_int("", "", " ", l); }

} // namespace Qorlist
