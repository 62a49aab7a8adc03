// Shared machinery of the four text readers (parity games, solutions, plain
// and labelled transition systems): a byte-level scanner over the whole
// input, the node store that collects node lines into an array, the size
// caps for untrusted input, the start checks, and the opening of the inputs
// that the programs read (files and standard input).
//
// Lines and columns count from 0: the line is the number of newlines
// consumed, the column the bytes of the current line consumed so far,
// including the whole token at which a failure is noticed (the end of input
// counts one). They are computed from the scanner's offset only when a
// failure is reported, so the scanning loop tracks nothing per byte.
#pragma once

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <istream>
#include <stdexcept>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qortextreader {

// Largest header count and node number a reader accepts; beyond it the read
// fails before allocating anything.
inline constexpr std::int64_t max_node_number = std::int64_t{1} << 27;

// Refuses a header count above max_node_number (or negative) with an
// invalid-argument failure naming the limit.
void check_header_count(std::int64_t n);

// Refuses a named input that is a directory: "Cannot read " + what + " '" +
// name + "': it is a directory." (opened as a file, it would read as empty
// or fail at its first read).
void refuse_directory(const std::string& what, const std::string& name);

// A named input opened for reading. A directory is refused as above, and so
// is a file that cannot be opened ("Cannot open " + what + " '" + name +
// "': " + reason).
std::unique_ptr<std::ifstream> open_input_file(const std::string& what, const std::string& name);

// Refuses a standard input that is a directory: "Cannot read " + what + "
// from standard input: it is a directory."
void check_standard_input(const std::string& what);

// The whole content of a stream, read to its end (seekable streams in one
// piece, without clearing the buffer first). A stream that fails while being
// read (a directory opened as a file, an I/O error) raises a
// Qorexceptions::Failure with the system's reason.
class input_text {
public:
  explicit input_text(std::istream& in);
  std::string_view view() const { return std::string_view(data_.get(), size_); }

private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
};

enum class token { integer, semicolon, comma, colon, annotation, name, header_keyword, start_keyword, end };

// Which tokens a format's lexer knows besides integers, ";" and the end.
struct lexicon {
  std::string_view header_keyword;  // "parity", "paritysol", "ts", "lts"
  std::string_view start_keyword;   // "start", or empty for none
  bool names;                       // letter followed by letters and digits
  bool comma;
  bool colon;
  bool annotations;
};

inline constexpr lexicon game_lexicon{"parity", "start", false, true, false, true};
inline constexpr lexicon solution_lexicon{"paritysol", "", false, false, false, false};
inline constexpr lexicon ts_lexicon{"ts", "start", true, true, false, true};
inline constexpr lexicon lts_lexicon{"lts", "start", true, true, true, true};

struct position {
  std::int64_t line;
  std::int64_t column;
};

// Lexer failure for a byte that begins no token or an annotation that is not
// closed on its line (a Qorexceptions::Failure with line and column in its text).
[[noreturn]] void lexer_failure(std::string_view text, const char* at, bool unterminated);

// A message describing an integer that does not fit the expected type.
std::string number_too_large(std::string_view digits);

class scanner {
public:
  scanner(std::string_view text, const lexicon& lex)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), lex_(lex) {}

  // Hot path of the readers: an integer where one is expected. Skips the
  // blanks; true with the integer lexed, false (nothing consumed but blanks)
  // when some other token follows.
  [[gnu::always_inline]] bool next_integer() {
    skip_blanks();
    if (p_ < end_ && static_cast<unsigned char>(*p_ - '0') <= 9) {
      tok_ = p_;
      integer();
      return true;
    }
    return false;
  }

  [[gnu::always_inline]] token next() {
    skip_blanks();
    tok_ = p_;
    if (p_ == end_) {
      at_end_ = true;
      return token::end;
    }
    const unsigned char c = static_cast<unsigned char>(*p_);
    if (c >= '0' && c <= '9') return integer();
    switch (c) {
      case ';': ++p_; return token::semicolon;
      case ',': if (lex_.comma) { ++p_; return token::comma; } break;
      case ':': if (lex_.colon) { ++p_; return token::colon; } break;
      case '"': if (lex_.annotations) return annotation(); break;
      default:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return word();
        break;
    }
    lexer_failure(whole(), p_, false);
  }

  // Value of the last integer token; large() tells that it exceeds int64.
  std::uint64_t value() const { return value_; }
  bool large() const { return large_; }
  // Text of the last token (between the quotes for an annotation).
  std::string_view text() const { return text_; }
  std::string_view token_bytes() const { return std::string_view(tok_, static_cast<std::size_t>(p_ - tok_)); }

  // Where a failure noticed now is reported.
  position where() const;
  std::string_view whole() const { return std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)); }

private:
  // The loops work on locals: a byte load may alias the members, which would
  // make the compiler store p_ on every byte.
  [[gnu::always_inline]] void skip_blanks() {
    const char* p = p_;
    const char* const e = end_;
    while (p < e && (*p == ' ' || *p == '\n' || *p == '\t')) ++p;
    p_ = p;
  }

  [[gnu::always_inline]] token integer() {
    const char* p = p_;
    const char* const e = end_;
    // Fast path: a number of at most 7 digits with 8 bytes readable is
    // converted in a few word operations, without a branch per digit.
    if (e - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t t = w ^ 0x3030303030303030ULL;  // digits become 0..9
        const std::uint64_t nondigit = (t | (t + 0x0606060606060606ULL)) & 0xF0F0F0F0F0F0F0F0ULL;
        if (nondigit != 0) {
          const int n = std::countr_zero(nondigit) >> 3;  // digits before the first other byte
          std::uint64_t d = t << (8 * (8 - n));              // n >= 1: the first byte is a digit
          d = ((d & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
          d = ((d & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
          d = ((d & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
          value_ = d;
          large_ = false;
          p_ = p + n;
          return token::integer;
        }
      }
    }
    while (p < e && *p == '0') ++p;
    const char* sig = p;
    std::uint64_t v = 0;
    while (p < e && static_cast<unsigned char>(*p - '0') <= 9) {
      v = v * 10 + static_cast<unsigned>(*p - '0');  // unsigned: wraps harmlessly, checked below
      ++p;
    }
    p_ = p;
    const std::size_t digits = static_cast<std::size_t>(p - sig);
    large_ = digits > 19 || (digits == 19 && v > static_cast<std::uint64_t>(INT64_MAX));
    value_ = v;
    return token::integer;
  }

  token annotation() {
    const char* start = p_ + 1;
    const char* q = start;
    while (q < end_ && *q != '"' && *q != '\n') ++q;
    if (q == end_ || *q != '"') lexer_failure(whole(), p_, true);
    text_ = std::string_view(start, static_cast<std::size_t>(q - start));
    p_ = q + 1;
    return token::annotation;
  }

  token word() {
    if (lex_.names) {
      const char* q = p_ + 1;
      while (q < end_) {
        const unsigned char d = static_cast<unsigned char>(*q);
        if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z') || (d >= '0' && d <= '9')) ++q;
        else break;
      }
      text_ = std::string_view(p_, static_cast<std::size_t>(q - p_));
      p_ = q;
      if (text_ == lex_.header_keyword) return token::header_keyword;
      if (!lex_.start_keyword.empty() && text_ == lex_.start_keyword) return token::start_keyword;
      return token::name;
    }
    // Without names only the keywords begin with a letter; the longest one
    // that matches wins and what follows is a token of its own.
    const std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
    const std::string_view h = lex_.header_keyword, s = lex_.start_keyword;
    const bool mh = rest.substr(0, h.size()) == h;
    const bool ms = !s.empty() && rest.substr(0, s.size()) == s;
    if (mh && (!ms || h.size() >= s.size())) {
      p_ += h.size();
      return token::header_keyword;
    }
    if (ms) {
      p_ += s.size();
      return token::start_keyword;
    }
    lexer_failure(whole(), p_, false);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const char* tok_ = nullptr;
  const lexicon& lex_;
  std::uint64_t value_ = 0;
  bool large_ = false;
  bool at_end_ = false;
  std::string_view text_;
};

// Common parts of the hand-written parsers: one token of lookahead, failures
// with the position, integer conversions and the conversion of failures
// raised by event callbacks. Exception is the family's reader exception
// (message, line, column), Custom its custom exception.
template <class Exception, class Custom>
class parser_base {
protected:
  parser_base(std::string_view text, const lexicon& lex) : sc_(text, lex) {}

  [[noreturn]] void fail(const std::string& message) const {
    const position p = sc_.where();
    throw Exception(message, p.line, p.column);
  }
  [[noreturn]] void syntax_error() const { fail("Parse error."); }

  [[gnu::always_inline]] void advance() { t_ = sc_.next(); }
  void expect(token k) {
    advance();
    if (t_ != k) syntax_error();
  }
  int int_value() const {
    if (sc_.large() || sc_.value() > static_cast<std::uint64_t>(INT_MAX))
      fail("Invalid Argument: " + number_too_large(sc_.token_bytes()));
    return static_cast<int>(sc_.value());
  }
  std::int64_t int64_value() const {
    if (sc_.large()) fail("Invalid Argument: " + number_too_large(sc_.token_bytes()));
    return static_cast<std::int64_t>(sc_.value());
  }
  int expect_int() {
    if (sc_.next_integer()) {
      t_ = token::integer;
      return int_value();
    }
    expect(token::integer);  // fails at the token found instead
    return int_value();
  }
  std::int64_t expect_int64() {
    if (sc_.next_integer()) {
      t_ = token::integer;
      return int64_value();
    }
    expect(token::integer);
    return int64_value();
  }
  // An event slot left empty fails as its default does; plain callables are
  // always present.
  template <class Sig>
  void require(const std::function<Sig>& slot, const char* name) const {
    if (!slot) fail(std::string("Calling __def_") + name + ".");
  }
  template <class F>
  void require(const F&, const char*) const {}

  // Runs the parse; failures of the event callbacks become reader exceptions
  // at the current position, others pass unchanged.
  template <class Body>
  void converting(Body&& body) {
    try {
      body();
    } catch (const Exception&) {
      throw;
    } catch (const Custom& e) {
      fail(e.what());
    } catch (const std::invalid_argument& e) {
      fail(std::string("Invalid Argument: ") + e.what());
    }
  }

  scanner sc_;
  token t_ = token::end;
};

// The node store: collects node lines until a header fixes the range of
// node numbers, then stores them directly. Slot is the format's node record;
// Custom the family's custom exception (constructed from a message).
//
// The array grows with the nodes read and ends at the largest node the text
// defines: a header only bounds the node numbers (and the start), so a large
// count over a short text costs what the text holds. Slots past the last
// defined node would all be undefined, which every reader of the array takes
// as absent.
template <class Slot, class Custom>
class node_store {
public:
  using defined_fn = bool (*)(const Slot&);

  // text_bytes: the size of the text read, which bounds the room reserved
  // before the nodes arrive.
  node_store(Slot undefined, defined_fn defined, std::size_t text_bytes)
      : undefined_(std::move(undefined)), defined_(defined), text_bytes_(text_bytes) {}

  void has_header(int n) {
    check_header_count(n);
    direct_ = true;
    count_ = static_cast<std::size_t>(n) + 1;
    // Slots for as many nodes as the text is likely to hold, so that a text
    // that fills its header is stored without moving nodes; those left
    // undefined at the end are dropped.
    slots_.assign(std::min(count_, text_bytes_ / typical_line_bytes + 1), undefined_);
  }

  void add(int id, Slot&& slot) { place(id) = std::move(slot); }

  // The slot that node id is to be written into, after the checks of a
  // store: the array slot in direct mode, a new collected entry otherwise.
  // The caller fills it at once, so that it counts as defined.
  Slot& place(int id) {
    if (direct_) {
      if (id < 0 || static_cast<std::size_t>(id) >= count_) throw Custom("Node out of range: " + std::to_string(id));
      const auto i = static_cast<std::size_t>(id);
      if (i >= slots_.size()) {
        grow(i);
      } else if (defined_(slots_[i])) {
        throw Custom("Node already defined: " + std::to_string(id));
      }
      return slots_[i];
    }
    if (id < 0) throw Custom("Node out of range: " + std::to_string(id));
    if (id > max_node_number)
      throw Qorexceptions::InvalidArgument("node number " + std::to_string(id) + " exceeds the limit of " +
                                           std::to_string(max_node_number));
    if (id > largest_) largest_ = id;
    collected_.emplace_back(id, undefined_);
    return collected_.back().second;
  }

  void has_start(int s) {
    if (s < 0) throw Custom("Init node out of range.");
    start_ = s;
  }

  int start() const { return start_; }

  // The array; without a header the collected nodes are stored now, the most
  // recently read first, so a duplicate is reported only here.
  std::vector<Slot> finish() {
    if (!direct_) {
      count_ = static_cast<std::size_t>(largest_ + 1);
      slots_.assign(count_, undefined_);
      for (auto it = collected_.rbegin(); it != collected_.rend(); ++it) store(it->first, std::move(it->second));
      collected_.clear();
      collected_.shrink_to_fit();
    } else {
      while (!slots_.empty() && !defined_(slots_.back())) slots_.pop_back();
      // Spare room would be kept for the whole run otherwise.
      if (slots_.capacity() - slots_.size() > slots_.size() / 4) slots_.shrink_to_fit();
    }
    return std::move(slots_);
  }

  // Start checks made after the read, against the node numbers the text
  // allows (the header's count, or the largest node read) and the array
  // finish() returned.
  void check_start(bool required, const std::vector<Slot>& slots) const {
    if (start_ >= 0) {
      if (static_cast<std::size_t>(start_) >= count_) throw Custom("Init node out of range.");
      const auto s = static_cast<std::size_t>(start_);
      if (s >= slots.size() || !defined_(slots[s])) throw Custom("Init node is not existing.");
    } else if (required) {
      throw Custom("Initial node statement missing.");
    }
  }

private:
  // Room up to slot i: doubling, but never past the header's count.
  void grow(std::size_t i) {
    if (i >= slots_.capacity()) slots_.reserve(std::min(count_, std::max(i + 1, 2 * slots_.capacity())));
    slots_.resize(i + 1, undefined_);
  }

  void store(int id, Slot&& slot) {
    if (id < 0 || static_cast<std::size_t>(id) >= slots_.size()) throw Custom("Node out of range: " + std::to_string(id));
    Slot& s = slots_[static_cast<std::size_t>(id)];
    if (defined_(s)) throw Custom("Node already defined: " + std::to_string(id));
    s = std::move(slot);
  }

  // The shortest node line of the game format ("0 0 0 0;"); typical lines of
  // the other formats are longer.
  static constexpr std::size_t typical_line_bytes = 8;

  Slot undefined_;
  defined_fn defined_;
  std::size_t text_bytes_;
  bool direct_ = false;
  std::size_t count_ = 0;  // node numbers 0 .. count_ - 1 are allowed
  int largest_ = -1;
  int start_ = -1;
  std::vector<Slot> slots_;
  std::vector<std::pair<int, Slot>> collected_;
};

} // namespace Qortextreader
