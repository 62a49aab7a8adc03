/*
 * Splits text or an input stream into keyword, identifier and integer tokens, one at a time. The
 * lexer makers build a keyword trie once and return a function; calling that function gives a
 * token_stream whose producer runs scan from a remembered position. The stream holds at most one
 * token of look-ahead, filled by peek and emptied by junk or next. The helpers at the end consume
 * such streams to demand keywords and to report parse errors.
 */
#include "garvel/src/lib/altgenlex.hpp"

#include <algorithm>
#include <charconv>
#include <iostream>

namespace AltGenlex {

int kwSTree::child(int i, unsigned char c) const {
  for (const auto& [byte, next] : nodes[static_cast<std::size_t>(i)].children)
    if (byte == c) return next;
  return -1;
}

// Walks each keyword down from the root and adds nodes where the path breaks off, so common
// prefixes share nodes and a repeated keyword changes nothing. An empty keyword marks only the
// root, which scan never tests.
kwSTree make_kwSTree(const std::vector<std::string>& keywords) {
  kwSTree t;
  for (const std::string& k : keywords) {
    int at = 0;
    for (char ch : k) {
      const unsigned char c = static_cast<unsigned char>(ch);
      int next = t.child(at, c);
      if (next < 0) {
        // Nodes are named by index because emplace_back may move them all; a reference to the
        // parent taken before it could dangle.
        next = static_cast<int>(t.nodes.size());
        t.nodes.emplace_back();
        t.nodes[static_cast<std::size_t>(at)].children.emplace_back(c, next);
      }
      at = next;
    }
    t.nodes[static_cast<std::size_t>(at)].ends = true;
  }
  // Links are indices into nodes, so reordering the children breaks none of them.
  for (auto& n : t.nodes)
    std::sort(n.children.begin(), n.children.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  return t;
}

const token* token_stream::peek() {
  // Once the producer has answered nullopt it is not called again, and peek stays null from then
  // on.
  if (!ahead_ && !ended_) {
    ahead_ = produce_();
    if (!ahead_) ended_ = true;
  }
  return ahead_ ? &*ahead_ : nullptr;
}

void token_stream::junk() {
  // Peeking first makes this drop a token even when none has been looked at yet.
  if (peek()) ahead_.reset();
}

token token_stream::next() {
  if (!peek()) throw Failure();
  token t = std::move(*ahead_);
  // A moved-from optional still holds a value, so without the reset peek would hand out the
  // emptied token again.
  ahead_.reset();
  return t;
}

namespace {

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_letter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ident_start(unsigned char c) { return is_letter(c) || c == '_' || c == '\''; }
bool ident_more(unsigned char c) { return ident_start(c) || is_digit(c); }
bool is_blank(unsigned char c) { return c == 9 || c == 10 || c == 12 || c == 13 || c == 26 || c == 32; }

// The next token of text from pos, or nullopt at the end.
std::optional<token> scan(const kwSTree& trie, const std::string& text, std::size_t& pos) {
  const std::size_t len = text.size();
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  while (pos < len && is_blank(at(pos))) ++pos;
  if (pos >= len) return std::nullopt;
  const std::size_t p = pos;
  // A minus sign belongs to a number only when a digit follows: "-5" is one Int, "->" is left to
  // the keywords, and "3-4" gives 3 and then -4. Numbers are tried first, so a keyword that starts
  // with a digit is never matched.
  if (is_digit(at(p)) || (at(p) == '-' && p + 1 < len && is_digit(at(p + 1)))) {
    std::size_t e = p + 1;
    while (e < len && is_digit(at(e))) ++e;
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data() + p, text.data() + e, value);
    if (ec != std::errc() || end != text.data() + e)
      throw Error("Integer out of range " + text.substr(p, e - p));
    pos = e;
    return Int{value};
  }
  std::size_t ident_end = 0, kw_end = 0;  // 0: no such candidate
  bool ident_alive = true;
  int node = 0;
  std::size_t i = p;
  // Follows the identifier and the trie side by side, noting the last good end of each, until
  // neither can go on. With the keywords "<" and "<=>", the text "<=x" goes two bytes into the
  // trie, yet the token ends after "<".
  for (; i < len; ++i) {
    const unsigned char c = at(i);
    const bool ext = ident_alive && (i == p ? ident_start(c) : ident_more(c));
    const int next = node >= 0 ? trie.child(node, c) : -1;
    if (!ext && next < 0) break;
    if (ext) ident_end = i + 1;
    else ident_alive = false;
    node = next;
    if (node >= 0 && trie.nodes[static_cast<std::size_t>(node)].ends) kw_end = i + 1;
  }
  // A tie goes to the keyword: with the keyword "in", the text "in" is a Kwd while "inner" is an
  // Ident.
  if (ident_end > kw_end) {
    pos = ident_end;
    return Ident{text.substr(p, ident_end - p)};
  }
  if (kw_end > 0) {
    pos = kw_end;
    return Kwd{text.substr(p, kw_end - p)};
  }
  // The message includes the byte that stopped the match, or runs to the end of the text if none
  // did.
  const std::size_t stop = i < len ? i + 1 : len;
  throw Error("Illegal token " + text.substr(p, stop - p));
}

} // namespace

lexer make_lexer(const std::vector<std::string>& keywords) {
  auto trie = std::make_shared<const kwSTree>(make_kwSTree(keywords));
  return [trie](const std::string& text) {
    // The text is copied, so the stream does not depend on the caller's string; copies of the
    // producer share one position.
    auto state = std::make_shared<std::pair<std::string, std::size_t>>(text, 0);
    return token_stream([trie, state] { return scan(*trie, state->first, state->second); });
  };
}

file_lexer make_lexer_file(const std::optional<std::string>& comment, const std::vector<std::string>& keywords) {
  std::vector<std::string> all;
  // The comment word joins the trie so that scan returns it as a Kwd, the form the producer below
  // looks for.
  if (comment) all.push_back(*comment);
  all.insert(all.end(), keywords.begin(), keywords.end());
  auto trie = std::make_shared<const kwSTree>(make_kwSTree(all));
  return [trie, comment](std::istream& in) {
    struct state {
      std::string line;
      std::size_t pos = 0;
      bool have = false;
    };
    auto s = std::make_shared<state>();
    std::istream* input = &in;
    return token_stream([trie, comment, s, input]() -> std::optional<token> {
      for (;;) {
        if (!s->have) {
          if (!std::getline(*input, s->line)) return std::nullopt;
          s->pos = 0;
          s->have = true;
        }
        std::optional<token> t = scan(*trie, s->line, s->pos);
        // The line is used up or blank, so the loop fetches another; no token spans two lines.
        if (!t) {
          s->have = false;
          continue;
        }
        if (comment) {
          if (const Kwd* k = std::get_if<Kwd>(&*t); k && k->text == *comment) {
            s->have = false;
            continue;
          }
        }
        return t;
      }
    });
  };
}

std::string token_text(const token& t) {
  if (const Int* i = std::get_if<Int>(&t)) return std::to_string(i->value);
  if (const Kwd* k = std::get_if<Kwd>(&t)) return k->text;
  return std::get<Ident>(t).text;
}

void printToken(const token& t) { std::cout << token_text(t); }

// With a null rest only the message and the token are printed; otherwise the stream is drained to
// its end.
void printError(const exception_maker& make_exn, const std::optional<token>& t, token_stream* rest,
                const std::string& message) {
  std::cout << message;
  if (t) std::cout << token_text(*t) << ' ';
  if (rest)
    while (const token* next = rest->peek()) {
      std::cout << token_text(*next) << ' ';
      rest->junk();
    }
  std::cout << '\n';
  std::cout.flush();
  std::rethrow_exception(make_exn("Parsing error"));
}

// Takes one token per keyword, including the one that does not match. A stream that ends early
// raises Failure from next, not the exception of make_exn.
void getKws(const exception_maker& make_exn, token_stream& stream, const std::vector<std::string>& keywords) {
  for (const std::string& k : keywords) {
    token t = stream.next();
    const Kwd* kw = std::get_if<Kwd>(&t);
    if (!kw || kw->text != k) printError(make_exn, t, nullptr, "key word \"" + k + "\" expected: ");
  }
}

} // namespace AltGenlex
