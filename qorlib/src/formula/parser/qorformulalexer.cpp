/*
 * Splits formula text into tokens, one per call. A lexbuf reads its whole stream at construction,
 * and lexer then moves the buffer's position past blanks and comments and past one token, until it
 * returns TEOL. The buffer also remembers where an unclosed block comment began, which keeps later
 * openers from being scanned to the end again. Text that starts no token raises LexerFailure, and
 * token_text goes the other way, from a token to its spelling.
 */
#include "qorlib/src/formula/parser/qorformulalexer.hpp"

#include <iterator>
#include <limits>

namespace Qorformulalexer {

namespace {

// The character tests compare plain ASCII ranges and ignore the locale, so a byte above 127
// belongs to no class and fails as an empty token.
bool is_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_alnum(unsigned char c) { return is_lower(c) || is_upper(c) || is_digit(c); }
bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Being noreturn, this may end a switch case without a break; control cannot run on into the next
// case.
[[noreturn]] void empty_token() { throw LexerFailure("lexing: empty token"); }

// End of the letters and digits starting at i.
std::size_t alnum_end(const std::string& s, std::size_t i) {
  while (i < s.size() && is_alnum(static_cast<unsigned char>(s[i]))) ++i;
  // Returns i itself when no letter or digit stands there, which lexer uses to detect a bare '#'
  // or '$'.
  return i;
}

// A block comment opens at q ("/*"). Returns the position after its "*/", or npos
// when it does not close. Inside, a star always takes the next character along,
// so every run of stars is entered at its start whatever the opener was: once a
// scan from an earlier opener has failed, a later opener can close only within
// the rest of its own run of stars (see lexbuf::unclosed_comment_from_).
std::size_t block_comment_end(const std::string& s, std::size_t q, bool only_own_run) {
  const std::size_t n = s.size();
  std::size_t i = q + 2;
  if (only_own_run) {
    while (i < n && s[i] == '*') {
      if (i + 1 >= n) return std::string::npos;
      if (s[i + 1] == '/') return i + 2;
      i += 2;
    }
    return std::string::npos;
  }
  while (i < n) {
    if (s[i] != '*') {
      ++i;
    } else {
      if (i + 1 >= n) return std::string::npos;
      if (s[i + 1] == '/') return i + 2;
      i += 2;
    }
  }
  return std::string::npos;
}

bool starts_with_at(const std::string& s, std::size_t i, const char* lit) {
  for (std::size_t k = 0; lit[k] != '\0'; ++k) {
    if (i + k >= s.size() || s[i + k] != lit[k]) return false;
  }
  return true;
}

} // namespace

lexbuf::lexbuf(std::istream& in) : text_(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) {}

formula_token lexer(lexbuf& buffer) {
  const std::string& s = buffer.text_;
  const std::size_t n = s.size();
  // A reference, so each step moves the buffer itself. When empty_token or the integer range check
  // throws, the position still stands at the start of the offending token, and another call fails
  // there again.
  std::size_t& i = buffer.pos_;

  // White space and comments produce nothing.
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (is_space(c)) {
      ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '/') {
      i += 2;
      while (i < n && s[i] != '\n') ++i;
      continue;
    }
    if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      const bool known_unclosed = buffer.unclosed_comment_from_ != std::string::npos && i > buffer.unclosed_comment_from_;
      const std::size_t end = block_comment_end(s, i, known_unclosed);
      if (end != std::string::npos) {
        i = end;
        continue;
      }
      if (!known_unclosed) buffer.unclosed_comment_from_ = i;
      // Not closed: no comment; the slash is a token of its own.
    }
    break;
  }
  // The position stays at the end, so further calls keep returning TEOL.
  if (i >= n) return TEOL{};

  const std::size_t start = i;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  auto take = [&](std::size_t len, formula_token t) {
    i = start + len;
    return t;
  };

  if (is_lower(c)) {
    const std::size_t end = alnum_end(s, i);
    std::string word = s.substr(start, end - start);
    i = end;
    // Keywords are compared with the whole word, so "mu" is a TMu but "mux" and "mu1" are
    // propositions.
    if (word == "tt") return Ttt{};
    if (word == "ff") return Tff{};
    if (word == "mu") return TMu{};
    if (word == "nu") return TNu{};
    return TProp{std::move(word)};
  }
  if (is_upper(c)) {
    const std::size_t end = alnum_end(s, i);
    i = end;
    return TVar{s.substr(start, end - start)};
  }
  if (is_digit(c)) {
    std::size_t end = i;
    std::uint64_t v = 0;
    constexpr std::uint64_t max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    while (end < n && is_digit(static_cast<unsigned char>(s[end]))) {
      const std::uint64_t d = static_cast<std::uint64_t>(s[end] - '0');
      // Tests before multiplying, so v never exceeds the int64 maximum. With v =
      // 922337203685477580 a next digit 7 still passes, as (max - 7) / 10 equals v, while 8 gives
      // a bound one lower and throws.
      if (v > (max - d) / 10) throw LexerFailure("int_of_string");
      v = v * 10 + d;
      ++end;
    }
    i = end;
    return TArithmConst{static_cast<std::int64_t>(v)};
  }

  switch (c) {
  case '#':
  case '$': {
    const std::size_t end = alnum_end(s, i + 1);
    if (end == i + 1) empty_token();
    i = end;
    // The text keeps its leading '#' or '$', so token_text can return it unchanged.
    std::string text = s.substr(start, end - start);
    if (c == '#') return TFormulaIdent{std::move(text)};
    return TArithmVar{std::move(text)};
  }
  case '=':
    if (starts_with_at(s, i, "==>")) return take(3, TImplies{});
    return take(1, TCondEq{});
  case '<':
    // Longer spellings have to be tested before their prefixes: with "<==" first, "<==>" would
    // split into TInvImplies and TDiamondClose.
    if (starts_with_at(s, i, "<==>")) return take(4, TIff{});
    if (starts_with_at(s, i, "<~~>")) return take(4, TXor{});
    if (starts_with_at(s, i, "<==")) return take(3, TInvImplies{});
    if (starts_with_at(s, i, "<=")) return take(2, TCondLessEq{});
    if (starts_with_at(s, i, "<>")) return take(2, TFinally{});
    return take(1, TDiamondOpen{});
  case '>':
    if (starts_with_at(s, i, ">=")) return take(2, TCondGreaterEq{});
    return take(1, TDiamondClose{});
  case '_':
    return take(1, TArithmIndex{});
  case ':':
    if (starts_with_at(s, i, ":=")) return take(2, TBeginDef{});
    empty_token();
  case ';':
    return take(1, TEndDef{});
  case '?':
    return take(1, TQuestionMark{});
  case '^':
    if (starts_with_at(s, i, "^*")) return take(2, TStar{});
    empty_token();
  case ',':
    return take(1, TDelim{});
  case '-':
    if (starts_with_at(s, i, "->")) return take(2, TMatchWith{});
    return take(1, TArithmNeg{});
  case '\\':
    return take(1, TMatchOption{});
  case '&':
    if (starts_with_at(s, i, "&&")) return take(2, TCondAnd{});
    return take(1, TAnd{});
  case '|':
    if (starts_with_at(s, i, "||")) return take(2, TCondOr{});
    return take(1, TOr{});
  case '!':
    // The pair wins over the single sign, so "!!p" starts with one TCondNot, whereas "~~p" gives
    // two TNeg.
    if (starts_with_at(s, i, "!!")) return take(2, TCondNot{});
    if (starts_with_at(s, i, "!=")) return take(2, TCondUneq{});
    return take(1, TNeg{});
  case '~':
    return take(1, TNeg{});
  case '(':
    // Only adjacent brackets form this token; "( )" gives TBracketOpen and TBracketClose.
    if (starts_with_at(s, i, "()")) return take(2, TNext{});
    return take(1, TBracketOpen{});
  case ')':
    return take(1, TBracketClose{});
  case '[':
    if (starts_with_at(s, i, "[]")) return take(2, TGenerally{});
    return take(1, TBoxOpen{});
  case ']':
    return take(1, TBoxClose{});
  case '.':
    return take(1, TPoint{});
  case '+':
    return take(1, TArithmSum{});
  case '*':
    return take(1, TArithmProd{});
  case '/':
    return take(1, TArithmDiv{});
  case '%':
    return take(1, TArithmMod{});
  default:
    empty_token();
  }
}

std::string token_text(const formula_token& token) {
  // Indexed by the token's variant position, so the entries must follow the order of the
  // alternatives. A TNeg read from '~' is printed as "!".
  static const char* const fixed[] = {
      "tt", "ff", "==>", "<==", "<==>", "<~~>", "_", ":=", ";", ",", "->", "\\", "?", "&&", "||", "!!", "=",
      "!=", ">=", "<=", "mu", "nu", "()", "<>", "[]", "(", ")", "!", "&", "|", "<", "^*", ">", "[", "]", ".",
      "+", "-", "*", "/", "%", ""};
  // Ties the number of entries to the alternatives before TFormulaIdent, which keeps fixed[k]
  // within bounds.
  static_assert(sizeof(fixed) / sizeof(fixed[0]) == token_index<TFormulaIdent>);
  const std::size_t k = token.index();
  if (k < token_index<TFormulaIdent>) return fixed[k];
  if (const auto* t = std::get_if<TFormulaIdent>(&token)) return t->text;
  if (const auto* t = std::get_if<TArithmVar>(&token)) return t->text;
  if (const auto* t = std::get_if<TProp>(&token)) return t->text;
  if (const auto* t = std::get_if<TVar>(&token)) return t->text;
  // Integers are printed from their value, so "007" comes back as "7". A new alternative that
  // carries data needs its own branch above, or std::get throws here.
  return std::to_string(std::get<TArithmConst>(token).value);
}

} // namespace Qorformulalexer
