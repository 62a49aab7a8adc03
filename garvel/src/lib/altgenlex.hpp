// A small lexer: keywords (longest match through a trie), identifiers and
// integers, produced one token at a time with one token of look-ahead, and
// the error printer every parse error of the formula library goes through.
#pragma once

#include <exception>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace AltGenlex {

struct Kwd {
  std::string text;
  bool operator==(const Kwd&) const = default;
};
struct Ident {
  std::string text;
  bool operator==(const Ident&) const = default;
};
struct Int {
  int value;
  bool operator==(const Int&) const = default;
};
using token = std::variant<Kwd, Ident, Int>;

// The stream error (an illegal token); the stream cannot go on after it.
class Error : public std::runtime_error {
public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A token was asked of an exhausted stream.
class Failure : public std::exception {
public:
  const char* what() const noexcept override { return "AltGenlex: end of token stream"; }
};

// Keyword trie: node 0 is the root; children are kept in decreasing byte order.
struct kwSTree {
  struct node {
    bool ends = false;
    std::vector<std::pair<unsigned char, int>> children;
  };
  std::vector<node> nodes{node{}};
  // The child of node i for byte c, or -1.
  int child(int i, unsigned char c) const;
};

kwSTree make_kwSTree(const std::vector<std::string>& keywords);

// Tokens on demand from a producer that answers nullopt at the end.
class token_stream {
public:
  explicit token_stream(std::function<std::optional<token>()> produce) : produce_(std::move(produce)) {}
  const token* peek();  // nullptr at the end
  void junk();          // drops the next token, if any
  token next();         // throws Failure at the end

private:
  std::function<std::optional<token>()> produce_;
  std::optional<token> ahead_;
  bool ended_ = false;
};

using lexer = std::function<token_stream(const std::string&)>;
using file_lexer = std::function<token_stream(std::istream&)>;

lexer make_lexer(const std::vector<std::string>& keywords);
// Reads the channel line by line (the channel must outlive the stream); a
// comment keyword drops itself and the rest of its line.
file_lexer make_lexer_file(const std::optional<std::string>& comment, const std::vector<std::string>& keywords);

std::string token_text(const token& t);
void printToken(const token& t);

using exception_maker = std::function<std::exception_ptr(const std::string&)>;

// Writes the message, the token and the rest of the stream on standard
// output, then raises make_exn("Parsing error").
[[noreturn]] void printError(const exception_maker& make_exn, const std::optional<token>& t, token_stream* rest,
                             const std::string& message);

void getKws(const exception_maker& make_exn, token_stream& stream, const std::vector<std::string>& keywords);

} // namespace AltGenlex
