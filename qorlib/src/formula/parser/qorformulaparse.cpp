/*
 * Turns formula texts held in strings into trees; a single formula is read by wrapping it as a
 * definition and parsing that.
 */
#include "qorlib/src/formula/parser/qorformulaparse.hpp"

namespace Qorformulaparse {

using namespace Qorformulaparser;

formula_environment parse(const std::string& text) {
  Qorformulalexer::lexbuf buffer(text);
  try {
    return program(Qorformulalexer::lexer, buffer);
  } catch (const Qorformulalexer::LexerFailure& e) {
    throw ParserFailure(e.what());
  }
}

meta_ptr parse_expression(const std::string& text) {
  formula_environment env = parse("#dummydef := " + text + ";");
  // A text such as "tt; #b := ff" yields two definitions here, so the size check rejects it.
  if (env.size() == 1) {
    const formula_definition& d = env.front();
    if (d.name == "#dummydef" && d.parameters.empty() && d.options.size() == 1 &&
        std::holds_alternative<CondTrue>(*d.options.front().first))
      return d.options.front().second;
  }
  throw Qorexceptions::Failure("String '" + text + "' is not an expression!");
}

} // namespace Qorformulaparse
