// Parsing formula texts from strings: a whole environment, or one formula.
#pragma once

#include <stdexcept>
#include <string>

#include "qorlib/src/formula/parser/qorformulaparser.hpp"

namespace Qorformulaparse {

// The lexer could not read a formula text handed over as a string. what() is
// the lexer's text; the front end reports it as "Parser failure :: " + text.
class ParserFailure : public std::runtime_error {
public:
  explicit ParserFailure(const std::string& text) : std::runtime_error(text) {}
};

// Parses a whole text. A syntax error is reported by parse_error and thrown as
// Qorformulaparser::SyntaxError; a lexer failure becomes a ParserFailure.
Qorformulaparser::formula_environment parse(const std::string& text);

// Parses one formula: the text must form exactly "#dummydef := " + text + ";"
// with one plain option; otherwise the failure
// "String '" + text + "' is not an expression!".
Qorformulaparser::meta_ptr parse_expression(const std::string& text);

} // namespace Qorformulaparse
