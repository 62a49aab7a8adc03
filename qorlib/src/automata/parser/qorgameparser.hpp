// Readers of the parity game and solution text formats.
//
// The reading procedures parse the whole input and report each grammar event
// to a caller's callback; the explicit readers collect the events into an
// explicit game or solution. A failure found while parsing reaches the caller
// as GameParserException (message, line, column); the checks made after the
// parse raise GameParserCustomException (message only). Lexer failures (a
// byte that begins no token, an annotation not closed on its line) are
// Qorexceptions::Failure with the position in the text.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "qorlib/src/automata/parser/qortextreader.hpp"
#include "qorlib/src/automata/qorgames.hpp"

namespace Qorgameparser {

class GameParserException : public std::runtime_error {
public:
  GameParserException(const std::string& message, std::int64_t line, std::int64_t column)
      : std::runtime_error(message), line_(line), column_(column) {}
  std::string message() const { return what(); }
  std::int64_t line() const { return line_; }
  std::int64_t column() const { return column_; }

private:
  std::int64_t line_;
  std::int64_t column_;
};

class GameParserCustomException : public std::runtime_error {
public:
  explicit GameParserCustomException(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// Event callbacks. An empty callback behaves as the default slot: the read
// fails at that event with "Calling __def_" + slot name + ".".
using pg_has_header_fn = std::function<void(int)>;
using pg_has_start_fn = std::function<void(int)>;
// node, priority, owner (0 or 1), successors in written order, label ("" for none)
using pg_add_node_fn = std::function<void(int, std::int64_t, int, std::vector<int>, std::string)>;
using paritysol_has_header_fn = std::function<void(int)>;
// node, winner (as read), chosen successor
using paritysol_add_node_fn = std::function<void(int, int, std::optional<int>)>;

namespace detail {
void run_parity_game(const pg_has_header_fn& header, const pg_has_start_fn& start, const pg_add_node_fn& add_node,
                     std::string_view text);
void run_parity_solution(const paritysol_has_header_fn& header, const paritysol_add_node_fn& add_node,
                         std::string_view text);
} // namespace detail

// Reading procedures: parse the text, reporting events, then return what the
// finishing callback returns.
template <class Finish>
auto parse_parity_game(const pg_has_header_fn& header, const pg_has_start_fn& start, const pg_add_node_fn& add_node,
                       Finish finish, std::string_view text) -> decltype(finish()) {
  detail::run_parity_game(header, start, add_node, text);
  return finish();
}

template <class Finish>
auto parse_parity_game(const pg_has_header_fn& header, const pg_has_start_fn& start, const pg_add_node_fn& add_node,
                       Finish finish, std::istream& in) -> decltype(finish()) {
  const Qortextreader::input_text text(in);
  return parse_parity_game(header, start, add_node, std::move(finish), text.view());
}

template <class Finish>
auto parse_parity_solution(const paritysol_has_header_fn& header, const paritysol_add_node_fn& add_node,
                           Finish finish, std::string_view text) -> decltype(finish()) {
  detail::run_parity_solution(header, add_node, text);
  return finish();
}

template <class Finish>
auto parse_parity_solution(const paritysol_has_header_fn& header, const paritysol_add_node_fn& add_node,
                           Finish finish, std::istream& in) -> decltype(finish()) {
  const Qortextreader::input_text text(in);
  return parse_parity_solution(header, add_node, std::move(finish), text.view());
}

// The game with its start (-1 when the text has none and none is required).
Qorgames::explicit_initpg parse_explicit_pg_p(std::string_view text, bool start_required);
Qorgames::explicit_initpg parse_explicit_pg_p(std::istream& in, bool start_required);
// The nodes, no start required.
Qorgames::explicit_pg parse_explicit_pg(std::string_view text);
Qorgames::explicit_pg parse_explicit_pg(std::istream& in);
// Start required.
Qorgames::explicit_initpg parse_explicit_initpg(std::string_view text);
Qorgames::explicit_initpg parse_explicit_initpg(std::istream& in);

// A game read for solving: the nodes as above without their labels, and all
// successor lists in one array, so that a large game costs two arrays
// instead of an object and a list per node. The checks and failures are
// those of parse_explicit_pg_p.
struct flat_pg_node {
  std::int64_t priority = -1;  // -1 (and owner -1) in a slot that no node defines
  std::size_t first = 0;       // the successors, in written order: successors[first .. first + count)
  int owner = -1;
  std::uint32_t count = 0;
};

struct flat_pg {
  int initial = -1;
  std::vector<flat_pg_node> nodes;
  std::vector<int> successors;

  const int* successors_begin(const flat_pg_node& x) const { return successors.data() + x.first; }
  const int* successors_end(const flat_pg_node& x) const { return successors.data() + x.first + x.count; }
};

flat_pg parse_flat_pg(std::string_view text, bool start_required);
flat_pg parse_flat_pg(std::istream& in, bool start_required);

Qorgames::explicit_pg_solution parse_explicit_parity_solution(std::string_view text);
Qorgames::explicit_pg_solution parse_explicit_parity_solution(std::istream& in);

} // namespace Qorgameparser
