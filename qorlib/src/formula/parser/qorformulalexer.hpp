// Tokens of the formula language and the longest-match lexer that cuts a text
// into them. The lexer knows no logic; the grammar pulls one token at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <tuple>
#include <type_traits>
#include <variant>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorformulalexer {

// Data-less tokens, in declared order (the comment gives the text).
struct Ttt {};            // tt
struct Tff {};            // ff
struct TImplies {};       // ==>
struct TInvImplies {};    // <==
struct TIff {};           // <==>
struct TXor {};           // <~~>
struct TArithmIndex {};   // _
struct TBeginDef {};      // :=
struct TEndDef {};        // ;
struct TDelim {};         // ,
struct TMatchWith {};     // ->
struct TMatchOption {};   // backslash
struct TQuestionMark {};  // ?
struct TCondAnd {};       // &&
struct TCondOr {};        // ||
struct TCondNot {};       // !!
struct TCondEq {};        // =
struct TCondUneq {};      // !=
struct TCondGreaterEq {}; // >=
struct TCondLessEq {};    // <=
struct TMu {};            // mu
struct TNu {};            // nu
struct TNext {};          // ()
struct TFinally {};       // <>
struct TGenerally {};     // []
struct TBracketOpen {};   // (
struct TBracketClose {};  // )
struct TNeg {};           // ! or ~
struct TAnd {};           // &
struct TOr {};            // |
struct TDiamondOpen {};   // <
struct TStar {};          // ^*
struct TDiamondClose {};  // >
struct TBoxOpen {};       // [
struct TBoxClose {};      // ]
struct TPoint {};         // .
struct TArithmSum {};     // +
struct TArithmNeg {};     // -
struct TArithmProd {};    // *
struct TArithmDiv {};     // /
struct TArithmMod {};     // %
struct TEOL {};           // end of the input

// Tokens with data. Texts of the two sigil forms include "#" or "$".
struct TFormulaIdent {
  std::string text;
  auto fields() const { return std::tie(text); }
};
struct TArithmVar {
  std::string text;
  auto fields() const { return std::tie(text); }
};
struct TProp {
  std::string text;
  auto fields() const { return std::tie(text); }
};
struct TVar {
  std::string text;
  auto fields() const { return std::tie(text); }
};
struct TArithmConst {
  std::int64_t value;
  auto fields() const { return std::tie(value); }
};

using formula_token =
    std::variant<Ttt, Tff, TImplies, TInvImplies, TIff, TXor, TArithmIndex, TBeginDef, TEndDef, TDelim,
                 TMatchWith, TMatchOption, TQuestionMark, TCondAnd, TCondOr, TCondNot, TCondEq, TCondUneq,
                 TCondGreaterEq, TCondLessEq, TMu, TNu, TNext, TFinally, TGenerally, TBracketOpen,
                 TBracketClose, TNeg, TAnd, TOr, TDiamondOpen, TStar, TDiamondClose, TBoxOpen, TBoxClose,
                 TPoint, TArithmSum, TArithmNeg, TArithmProd, TArithmDiv, TArithmMod, TEOL, TFormulaIdent,
                 TArithmVar, TProp, TVar, TArithmConst>;

namespace detail {
template <class T, class V>
struct alt_index;
template <class T, class... Ts>
struct alt_index<T, std::variant<Ts...>> {
  static constexpr std::size_t value = [] {
    constexpr bool same[] = {std::is_same_v<T, Ts>...};
    for (std::size_t i = 0; i < sizeof...(Ts); ++i)
      if (same[i]) return i;
    return sizeof...(Ts);
  }();
};
} // namespace detail

// The variant index of a token alternative, usable as a case label.
template <class T>
inline constexpr std::size_t token_index = detail::alt_index<T, formula_token>::value;

// The lexer cannot read on ("lexing: empty token", "int_of_string").
class LexerFailure : public Qorexceptions::Failure {
public:
  explicit LexerFailure(const std::string& text) : Qorexceptions::Failure(text) {}
};

// A character buffer over a whole string, or over an input stream read to its end.
class lexbuf {
public:
  explicit lexbuf(std::string text) : text_(std::move(text)) {}
  explicit lexbuf(std::istream& in);

  const std::string& text() const { return text_; }
  std::size_t position() const { return pos_; }

private:
  friend formula_token lexer(lexbuf& buffer);
  std::string text_;
  std::size_t pos_ = 0;
  // Start of a block comment that ran to the end of the input without closing;
  // later openers can then close only within their own run of stars.
  std::size_t unclosed_comment_from_ = std::string::npos;
};

// The next token of the buffer; advances past it. TEOL at the end, again and again.
formula_token lexer(lexbuf& buffer);

// The token's text as written (TNeg as "!", TArithmConst in decimal, TEOL as "").
std::string token_text(const formula_token& token);

} // namespace Qorformulalexer
