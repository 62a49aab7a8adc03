// Readers of the plain ("ts") and labelled ("lts") transition system text
// formats. Failures found while parsing reach the caller as
// TransitionSysParserException (message, line, column); the checks made after
// the parse raise TransitionSysParserCustomException. Lexer failures are
// Qorexceptions::Failure with the position in the text.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorlib/src/automata/parser/qortextreader.hpp"
#include "qorlib/src/automata/qortransitionsys.hpp"

namespace Qortransitionsysparser {

class TransitionSysParserException : public std::runtime_error {
public:
  TransitionSysParserException(const std::string& message, std::int64_t line, std::int64_t column)
      : std::runtime_error(message), line_(line), column_(column) {}
  std::string message() const { return what(); }
  std::int64_t line() const { return line_; }
  std::int64_t column() const { return column_; }

private:
  std::int64_t line_;
  std::int64_t column_;
};

class TransitionSysParserCustomException : public std::runtime_error {
public:
  explicit TransitionSysParserCustomException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// Event callbacks; an empty one fails as its default slot does ("Calling
// __def_" + slot name + ".").
using lts_has_header_fn = std::function<void(int)>;
using lts_has_start_fn = std::function<void(int)>;
// node, (label, successor) in written order, propositions, annotation
using lts_add_node_fn = std::function<void(int, std::vector<std::pair<std::string, int>>, std::vector<std::string>,
                                           std::optional<std::string>)>;
using ts_has_header_fn = std::function<void(int)>;
using ts_has_start_fn = std::function<void(int)>;
// node, successors in written order, propositions, annotation
using ts_add_node_fn = std::function<void(int, std::vector<int>, std::vector<std::string>, std::optional<std::string>)>;

namespace detail {
void run_lts(const lts_has_header_fn& header, const lts_has_start_fn& start, const lts_add_node_fn& add_node,
             std::string_view text);
void run_ts(const ts_has_header_fn& header, const ts_has_start_fn& start, const ts_add_node_fn& add_node,
            std::string_view text);
} // namespace detail

// Reading procedures: parse, reporting events, then return finish().
template <class Finish>
auto parse_lts(const lts_has_header_fn& header, const lts_has_start_fn& start, const lts_add_node_fn& add_node,
               Finish finish, std::string_view text) -> decltype(finish()) {
  detail::run_lts(header, start, add_node, text);
  return finish();
}

template <class Finish>
auto parse_lts(const lts_has_header_fn& header, const lts_has_start_fn& start, const lts_add_node_fn& add_node,
               Finish finish, std::istream& in) -> decltype(finish()) {
  const Qortextreader::input_text text(in);
  return parse_lts(header, start, add_node, std::move(finish), text.view());
}

template <class Finish>
auto parse_ts(const ts_has_header_fn& header, const ts_has_start_fn& start, const ts_add_node_fn& add_node,
              Finish finish, std::string_view text) -> decltype(finish()) {
  detail::run_ts(header, start, add_node, text);
  return finish();
}

template <class Finish>
auto parse_ts(const ts_has_header_fn& header, const ts_has_start_fn& start, const ts_add_node_fn& add_node,
              Finish finish, std::istream& in) -> decltype(finish()) {
  const Qortextreader::input_text text(in);
  return parse_ts(header, start, add_node, std::move(finish), text.view());
}

// With its start (-1 when the text has none and none is required).
Qortransitionsys::explicit_lts parse_explicit_lts_p(std::string_view text, bool start_required);
Qortransitionsys::explicit_lts parse_explicit_lts_p(std::istream& in, bool start_required);
Qortransitionsys::lts_structure parse_explicit_lts(std::string_view text);
Qortransitionsys::lts_structure parse_explicit_lts(std::istream& in);
Qortransitionsys::explicit_lts parse_explicit_initlts(std::string_view text);
Qortransitionsys::explicit_lts parse_explicit_initlts(std::istream& in);

Qortransitionsys::explicit_ts parse_explicit_ts_p(std::string_view text, bool start_required);
Qortransitionsys::explicit_ts parse_explicit_ts_p(std::istream& in, bool start_required);
Qortransitionsys::ts_structure parse_explicit_ts(std::string_view text);
Qortransitionsys::ts_structure parse_explicit_ts(std::istream& in);
Qortransitionsys::explicit_ts parse_explicit_initts(std::string_view text);
Qortransitionsys::explicit_ts parse_explicit_initts(std::istream& in);

} // namespace Qortransitionsysparser
