/*
 * Parses game and solution texts in one pass, with one token of lookahead, and hands each header,
 * start and node line to callbacks. The public reading procedures supply std::function slots,
 * while the explicit and flat readers supply lambdas that write into a node_store. Those game
 * readers call finish before check_start, because without a header the range of node numbers is
 * known only then. Stream overloads load the input into an input_text and pass its view to the
 * text overloads.
 */
#include "qorlib/src/automata/parser/qorgameparser.hpp"

#include <type_traits>
#include <utility>

namespace Qorgameparser {

namespace {

using Qortextreader::token;

// Game text: [ "parity" N ";" [ "start" I ";" ] ] { id priority owner succ {"," succ} [annotation] ";" } end
class game_parser : Qortextreader::parser_base<GameParserException, GameParserCustomException> {
public:
  explicit game_parser(std::string_view text) : parser_base(text, Qortextreader::game_lexicon) {}

  // The callbacks are std::function slots for the public reading procedure
  // and plain lambdas for the explicit reader, which saves a call per node.
  template <class Header, class Start, class AddNode>
  void run(const Header& header, const Start& start, const AddNode& add_node) {
    // A GameParserCustomException thrown by a callback, such as a duplicate node under a header,
    // leaves here as a GameParserException with the current position.
    converting([&] {
      advance();
      if (t_ == token::header_keyword) {
        const int n = expect_int();
        expect(token::semicolon);
        // Calling an empty std::function would throw std::bad_function_call, which converting does
        // not translate, so the slot is tested first.
        require(header, "pg_has_header");
        header(n);
        advance();
        // A start line is accepted only after a header. Without one, "start" is neither an integer
        // nor the end, and the check after the loop raises the syntax error.
        if (t_ == token::start_keyword) {
          const int s = expect_int();
          expect(token::semicolon);
          require(start, "pg_has_start");
          start(s);
          advance();
        }
      }
      // Declared outside the loop so that its memory is reused from node to node.
      std::vector<int> succ;
      while (t_ == token::integer) {
        const int id = int_value();
        const std::int64_t priority = expect_int64();
        const int owner = expect_int();
        succ.clear();
        // The first successor is read outside the comma loop, so a node without successors is a
        // syntax error: "0 0 0;" fails at the semicolon.
        succ.push_back(expect_int());
        advance();
        while (t_ == token::comma) {
          succ.push_back(expect_int());
          advance();
        }
        std::string_view label;
        if (t_ == token::annotation) {
          label = sc_.text();
          advance();
        }
        if (t_ != token::semicolon) syntax_error();
        // Tested once the semicolon is read, so a malformed line reports its syntax error first
        // and a bad owner is reported at the semicolon.
        if (owner != 0 && owner != 1) fail("Unknown Player: " + std::to_string(owner));
        require(add_node, "pg_add_node");
        // The choice rests on the label's type: a string_view does not convert implicitly to
        // std::string, so a pg_add_node_fn is not invocable this way and gets copies of its own. A
        // callback taking the first form must not keep succ or label, since succ is overwritten by
        // the next node and label points into the input.
        if constexpr (std::is_invocable_v<AddNode, int, std::int64_t, int, const std::vector<int>&, std::string_view>)
          add_node(id, priority, owner, std::as_const(succ), label);  // the explicit reader copies in place
        else
          add_node(id, priority, owner, std::vector<int>(succ), std::string(label));
        advance();
      }
      if (t_ != token::end) syntax_error();
    });
  }
};

// Solution text: [ "paritysol" N ";" ] { node winner [strategy] ";" } end
class solution_parser : Qortextreader::parser_base<GameParserException, GameParserCustomException> {
public:
  explicit solution_parser(std::string_view text) : parser_base(text, Qortextreader::solution_lexicon) {}

  template <class Header, class AddNode>
  void run(const Header& header, const AddNode& add_node) {
    converting([&] {
      advance();
      if (t_ == token::header_keyword) {
        const int n = expect_int();
        expect(token::semicolon);
        require(header, "paritysol_has_header");
        header(n);
        advance();
      }
      while (t_ == token::integer) {
        const int node = int_value();
        const int winner = expect_int();
        std::optional<int> strategy;
        advance();
        // The strategy is optional: "3 1 4;" gives winner 1 and strategy 4, while "3 0;" leaves
        // strategy empty.
        if (t_ == token::integer) {
          strategy = int_value();
          advance();
        }
        if (t_ != token::semicolon) syntax_error();
        require(add_node, "paritysol_add_node");
        add_node(node, winner, strategy);
        advance();
      }
      if (t_ != token::end) syntax_error();
    });
  }
};

using pg_store = Qortextreader::node_store<Qorgames::explicit_pg_node, GameParserCustomException>;
bool pg_defined(const Qorgames::explicit_pg_node& n) { return n.priority >= 0; }

using flat_store = Qortextreader::node_store<flat_pg_node, GameParserCustomException>;
// The scanner knows no minus sign, so a priority that was read is at least 0 and -1 can mark an
// unused slot.
bool flat_defined(const flat_pg_node& n) { return n.priority >= 0; }

using sol_slot = std::pair<int, int>;
using sol_store = Qortextreader::node_store<sol_slot, GameParserCustomException>;
// The pair holds the winner, then the strategy. Only the winner tells whether the slot is in use,
// as a defined node may have strategy -1.
bool sol_defined(const sol_slot& s) { return s.first >= 0; }

} // namespace

namespace detail {

void run_parity_game(const pg_has_header_fn& header, const pg_has_start_fn& start, const pg_add_node_fn& add_node,
                     std::string_view text) {
  game_parser(text).run(header, start, add_node);
}

void run_parity_solution(const paritysol_has_header_fn& header, const paritysol_add_node_fn& add_node,
                         std::string_view text) {
  solution_parser(text).run(header, add_node);
}

} // namespace detail

Qorgames::explicit_initpg parse_explicit_pg_p(std::string_view text, bool start_required) {
  pg_store store(Qorgames::explicit_pg_node{}, &pg_defined, text.size());
  game_parser(text).run([&store](int n) { store.has_header(n); }, [&store](int s) { store.has_start(s); },
                        [&store](int id, std::int64_t priority, int owner, const std::vector<int>& succ,
                                 std::string_view label) {
                          // The reference is filled at once because a later place may move the
                          // slots.
                          Qorgames::explicit_pg_node& n = store.place(id);
                          n.priority = priority;
                          n.owner = owner;
                          n.successors.assign(succ.begin(), succ.end());
                          if (!label.empty()) n.label.assign(label);
                        });
  Qorgames::explicit_initpg result;
  // Without a header, duplicates come to light here, outside converting, and so carry no position.
  result.game = store.finish();
  result.initial = store.start();
  store.check_start(start_required, result.game);
  return result;
}

// The buffer has to live until the parse returns, since the scanner works on pointers into it.
Qorgames::explicit_initpg parse_explicit_pg_p(std::istream& in, bool start_required) {
  const Qortextreader::input_text text(in);
  return parse_explicit_pg_p(text.view(), start_required);
}

// Successor lists are appended in text order. For "0 5 1 1,2; 1 3 0 0;" the array is 1, 2, 0: node
// 0 has first 0 and count 2, node 1 has first 2 and count 1.
flat_pg parse_flat_pg(std::string_view text, bool start_required) {
  flat_store store(flat_pg_node{}, &flat_defined, text.size());
  flat_pg result;
  // Room for a successor per 6 bytes of text, about what generated games
  // hold; untouched room costs no memory, and denser texts grow the array.
  result.successors.reserve(text.size() / 6 + 1);
  game_parser(text).run([&store](int n) { store.has_header(n); }, [&store](int s) { store.has_start(s); },
                        [&store, &result](int id, std::int64_t priority, int owner, const std::vector<int>& succ,
                                          std::string_view) {
                          flat_pg_node& n = store.place(id);
                          n.priority = priority;
                          n.owner = owner;
                          // Taken before the insert below, when the array's size is still this
                          // node's first index. An index stays valid when the array moves, which a
                          // pointer would not.
                          n.first = result.successors.size();
                          if (succ.size() > UINT32_MAX) throw GameParserCustomException("Too many successors");
                          n.count = static_cast<std::uint32_t>(succ.size());
                          result.successors.insert(result.successors.end(), succ.begin(), succ.end());
                        });
  result.nodes = store.finish();
  result.initial = store.start();
  store.check_start(start_required, result.nodes);
  return result;
}

flat_pg parse_flat_pg(std::istream& in, bool start_required) {
  const Qortextreader::input_text text(in);
  return parse_flat_pg(text.view(), start_required);
}

// A start given in the text is still checked although the result drops it; false only permits its
// absence.
Qorgames::explicit_pg parse_explicit_pg(std::string_view text) { return parse_explicit_pg_p(text, false).game; }
Qorgames::explicit_pg parse_explicit_pg(std::istream& in) { return parse_explicit_pg_p(in, false).game; }
Qorgames::explicit_initpg parse_explicit_initpg(std::string_view text) { return parse_explicit_pg_p(text, true); }
Qorgames::explicit_initpg parse_explicit_initpg(std::istream& in) { return parse_explicit_pg_p(in, true); }

Qorgames::explicit_pg_solution parse_explicit_parity_solution(std::string_view text) {
  sol_store store(sol_slot{-1, -1}, &sol_defined, text.size());
  solution_parser(text).run([&store](int n) { store.has_header(n); },
                            [&store](int node, int winner, std::optional<int> strategy) {
                              // A strategy read from text is at least 0, so -1 can stand for none.
                              store.add(node, sol_slot{winner, strategy.value_or(-1)});
                            });
  const std::vector<sol_slot> slots = store.finish();
  Qorgames::explicit_pg_solution result;
  result.winners.reserve(slots.size());
  result.strategy.reserve(slots.size());
  // Slots that no node defines are copied as well, which keeps the node number as the index in
  // both vectors. Without a header, "1 0 2;" gives winners -1, 0 and strategy -1, 2.
  for (const sol_slot& s : slots) {
    result.winners.push_back(s.first);
    result.strategy.push_back(s.second);
  }
  return result;
}

Qorgames::explicit_pg_solution parse_explicit_parity_solution(std::istream& in) {
  const Qortextreader::input_text text(in);
  return parse_explicit_parity_solution(text.view());
}

} // namespace Qorgameparser
