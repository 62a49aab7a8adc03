/*
 * Renders formula trees as text in two syntaxes, and renders lists of assumptions with a query as
 * one line. Both syntaxes share a loop over an explicit stack: a node appends its leading text at
 * once and pushes its operands and remaining texts for later, so deep nesting uses heap rather
 * than call stack. Brackets come from comparing a node's binding strength with the least strength
 * its place accepts. The buffer functions append to the caller's string without clearing it, which
 * lets the sorted and query forms build on the plain printer; the others wrap them and return a
 * fresh string.
 */
#include "garvel/src/lib/coalgformula.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <type_traits>

#include "garvel/src/lib/coalgformula_detail.hpp"

namespace CoAlgFormula {

using namespace detail;

// ---------------------------------------------------------------------------
// Printers of the other reasoner's syntax

namespace {

// Binding strength, from 0 for the loosest connective to 4 for nodes that need no brackets. Nodes
// that write their own parentheses, such as NORM and CHOICE, also fall under 4, so they don't get
// a second pair.
int prionr(const formula_node& f) {
  if (std::holds_alternative<EQU>(f)) return 0;
  if (std::holds_alternative<IMP>(f)) return 1;
  if (std::holds_alternative<OR>(f)) return 2;
  if (std::holds_alternative<AND>(f)) return 3;
  return 4;
}

// One item of a printer's work: a formula at a least precedence, or a text.
struct piece {
  // Null marks a text piece. Otherwise this is a borrowed pointer, and the node must live until
  // the piece is popped.
  const formula_node* f;
  int prio;
  // Only a view, so the characters must outlive the piece; string literals qualify, a temporary
  // string would not.
  std::string_view text;
};

// The printers' shared loop: pops pieces, appends texts, and lets render
// append a node's leading text and push its remaining pieces.
class printer {
public:
  explicit printer(std::string& out) : out_(out) {}

  template <class Render>
  void run(const formula_node* root, int prio, Render&& render) {
    // The root is checked before it is pushed, since inside the loop a null pointer means text.
    require_formula(root, "CoAlgFormula.export");
    stack_.push_back(piece{root, prio, {}});
    while (!stack_.empty()) {
      // Copied rather than referenced, because the pop and the pushes made by render would
      // invalidate a reference into the stack.
      piece p = stack_.back();
      stack_.pop_back();
      if (!p.f) {
        out_ += p.text;
        continue;
      }
      // The closing bracket is pushed before render adds the operands, so it lies beneath them and
      // comes out after the whole node. For example, an OR (2) used as an operand of AND (3) is
      // bracketed, while an AND inside an OR is not.
      if (prionr(*p.f) < p.prio) {
        out_ += '(';
        stack_.push_back(piece{nullptr, 0, ")"});
      }
      render(*p.f);
    }
  }

  // Pushes the pieces so that they are handled in the given order.
  void then(std::initializer_list<piece> pieces) {
    // Pushed back to front because the stack pops the last piece first. For left, " | ", right,
    // the left operand is popped first, and its whole subtree is printed before the separator is
    // reached.
    for (auto it = pieces.end(); it != pieces.begin();) stack_.push_back(*--it);
  }
  static piece sub(const formula& f, int prio) { return piece{f.get(), prio, {}}; }
  static piece text(std::string_view t) { return piece{nullptr, 0, t}; }
  // Keeps a node made while printing alive until the printer is done.
  formula keep(formula f) {
    // Pieces hold just the raw pointer, so a node built inside render would otherwise die when the
    // handler returns, before its piece is popped.
    kept_.push_back(f);
    return f;
  }

  std::string& out_;

private:
  std::vector<piece> stack_;
  std::vector<formula> kept_;
};

// An empty list yields one blank, so a coalition without agents prints as "[{ }]". Agents 1 and 3
// give "1 3" or "1,3", depending on sep.
void append_agents(std::string& out, const std::vector<int>& agents, char sep) {
  if (agents.empty()) {
    out += ' ';
    return;
  }
  for (std::size_t i = 0; i < agents.size(); ++i) {
    if (i > 0) out += sep;
    out += std::to_string(agents[i]);
  }
}

// Strips one outer NOT if there is one, and otherwise wraps the formula, so ~p becomes p instead
// of ~~p.
formula negate(const formula& f) {
  if (const NOT* n = as<NOT>(f)) return n->f;
  return const_not(f);
}

} // namespace

// Prefix operators ask for their operand at 4, so a binary connective below them is bracketed, as
// in "~(p & q)". There is no catch-all handler, so a node type without a case here fails to
// compile.
void exportFormula_buffer(std::string& buffer, const formula& root) {
  printer p(buffer);
  using P = printer;
  std::string& out = buffer;
  // Starting at 0 means the outermost formula is never bracketed. The conjunction of p | q with r
  // pushes the OR at 3, " & " and r at 3; the OR is weaker, giving "(p | q) & r".
  p.run(root.get(), 0, [&](const formula_node& node) {
    std::visit(
        overloaded{
            [&](const TRUE&) { out += "True"; },
            [&](const FALSE&) { out += "False"; },
            [&](const AP& x) { out += x.name; },
            [&](const VAR& x) { out += x.name; },
            [&](const NOT& x) {
              // Direct appends are right only for text that precedes the operands; anything that
              // follows an operand has to go through then, or it would appear too early.
              out += "~";
              p.then({P::sub(x.f, 4)});
            },
            [&](const AT& x) {
              out += "@ ";
              out += x.nominal;
              out += " ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const OR& x) { p.then({P::sub(x.left, 2), P::text(" | "), P::sub(x.right, 2)}); },
            [&](const AND& x) { p.then({P::sub(x.left, 3), P::text(" & "), P::sub(x.right, 3)}); },
            [&](const EQU& x) { p.then({P::sub(x.left, 0), P::text(" <=> "), P::sub(x.right, 0)}); },
            [&](const IMP& x) { p.then({P::sub(x.left, 2), P::text(" => "), P::sub(x.right, 2)}); },
            [&](const EX& x) {
              // The role text is built at run time and appended immediately, as a pushed view of
              // this temporary would dangle.
              out += "<" + x.role + ">";
              p.then({P::sub(x.f, 4)});
            },
            [&](const AX& x) {
              out += "[" + x.role + "]";
              p.then({P::sub(x.f, 4)});
            },
            [&](const ENFORCES& x) {
              out += "[{";
              append_agents(out, x.agents, ' ');
              out += "}]";
              p.then({P::sub(x.f, 4)});
            },
            [&](const ALLOWS& x) {
              out += "<{";
              append_agents(out, x.agents, ' ');
              out += "}>";
              p.then({P::sub(x.f, 4)});
            },
            [&](const MIN& x) {
              out += "{>=" + std::to_string(x.count) + " " + x.role + "}";
              p.then({P::sub(x.f, 4)});
            },
            [&](const MAX& x) {
              out += "{<=" + std::to_string(x.count) + " " + x.role + "}";
              p.then({P::sub(x.f, 4)});
            },
            [&](const GREATER& x) {
              out += "{>" + std::to_string(x.count) + " " + x.role + "}";
              p.then({P::sub(x.f, 4)});
            },
            [&](const MAXFAIL& x) {
              out += "{<=" + std::to_string(x.count) + " ~ " + x.role + "}";
              p.then({P::sub(x.f, 4)});
            },
            [&](const PROBMIN& x) {
              out += "{>=" + string_of_rational(x.p) + "}";
              p.then({P::sub(x.f, 4)});
            },
            [&](const PROBFAILBELOW& x) {
              out += "{<" + string_of_rational(x.p) + "} ~ ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const CONST& x) { out += "=" + x.name; },
            [&](const CONSTNEG& x) { out += "~=" + x.name; },
            [&](const O& x) {
              out += "O ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const NORM& x) {
              // The parentheses belong to the syntax of this operator, so the operands can be
              // printed at 0 without becoming ambiguous.
              out += "(";
              p.then({P::sub(x.left, 0), P::text(" =o "), P::sub(x.right, 0), P::text(")")});
            },
            [&](const NORMNEG& x) {
              // Printed as a negated NORM over negated operands: with operands p and ~q the result
              // is "~(~p =o q)".
              out += "~(";
              // Both negations may be new nodes, hence keep: a and b go out of scope before run
              // reaches their pieces.
              const formula a = p.keep(negate(x.left));
              const formula b = p.keep(negate(x.right));
              p.then({P::sub(a, 0), P::text(" =o "), P::sub(b, 0), P::text(")")});
            },
            [&](const CHOICE& x) {
              out += "(";
              p.then({P::sub(x.left, 0), P::text(" + "), P::sub(x.right, 0), P::text(")")});
            },
            [&](const FUSION& x) {
              out += x.first ? "[pi1]" : "[pi2]";
              p.then({P::sub(x.f, 4)});
            },
            [&](const MU& x) {
              // The escapes are the UTF-8 bytes of the Greek letter mu, so the output is not pure
              // ASCII.
              out += "\xCE\xBC" + x.variable + ".";
              p.then({P::sub(x.f, 4)});
            },
            [&](const NU& x) {
              out += "\xCE\xBD" + x.variable + ".";
              p.then({P::sub(x.f, 4)});
            },
            [&](const AF& x) {
              out += "AF ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const EF& x) {
              out += "EF ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const AG& x) {
              out += "AG ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const EG& x) {
              out += "EG ";
              p.then({P::sub(x.f, 4)});
            },
            [&](const AU& x) { p.then({P::text("A ("), P::sub(x.left, 4), P::text(" U "), P::sub(x.right, 4), P::text(")")}); },
            [&](const EU& x) { p.then({P::text("E ("), P::sub(x.left, 4), P::text(" U "), P::sub(x.right, 4), P::text(")")}); },
            [&](const AR& x) { p.then({P::text("A ("), P::sub(x.left, 4), P::text(" R "), P::sub(x.right, 4), P::text(")")}); },
            [&](const ER& x) { p.then({P::text("E ("), P::sub(x.left, 4), P::text(" R "), P::sub(x.right, 4), P::text(")")}); },
            [&](const AB& x) { p.then({P::text("A ("), P::sub(x.left, 4), P::text(" B "), P::sub(x.right, 4), P::text(")")}); },
            [&](const EB& x) { p.then({P::text("E ("), P::sub(x.left, 4), P::text(" B "), P::sub(x.right, 4), P::text(")")}); },
        },
        static_cast<const formula_variant&>(node));
  });
}

std::string exportFormula(const formula& f) {
  std::string buffer;
  buffer.reserve(128);
  exportFormula_buffer(buffer, f);
  return buffer;
}

// Covers a smaller set of connectives than the plain printer. The constants are spelled as a
// tautology and a contradiction over p, with brackets included because their strength is 4. Node
// types without their own handler land in the generic one, which overload resolution picks last,
// and go to refuse.
void exportTatlFormula_buffer(std::string& buffer, const formula& root) {
  printer p(buffer);
  using P = printer;
  std::string& out = buffer;
  p.run(root.get(), 0, [&](const formula_node& node) {
    std::visit(overloaded{
                   [&](const TRUE&) { out += "(p \\/ ~p)"; },
                   [&](const FALSE&) { out += "(p /\\ ~p)"; },
                   [&](const AP& x) { out += x.name; },
                   [&](const NOT& x) {
                     out += "~";
                     p.then({P::sub(x.f, 4)});
                   },
                   [&](const OR& x) { p.then({P::sub(x.left, 2), P::text(" \\/ "), P::sub(x.right, 2)}); },
                   [&](const AND& x) { p.then({P::sub(x.left, 3), P::text(" /\\ "), P::sub(x.right, 3)}); },
                   [&](const EQU& x) {
                     // Written as the conjunction of both implications; its
                     // precedence is above that of the equivalence itself, so
                     // no parentheses are added around it.
                     const formula both = p.keep(const_and(const_imp(x.left, x.right), const_imp(x.right, x.left)));
                     // Under a stronger operator, run has already opened a bracket for the
                     // equivalence, so asking for 0 avoids a second pair. Each operand is printed
                     // twice, so nested equivalences double the text at every level.
                     p.then({P::sub(both, 0)});
                   },
                   [&](const IMP& x) { p.then({P::sub(x.left, 2), P::text(" -> "), P::sub(x.right, 2)}); },
                   [&](const ENFORCES& x) {
                     // Expressed through the operator used for ALLOWS, negated outside and inside:
                     // agents 1 and 2 with p give "~<<1,2>>X ~ p".
                     out += "~<<";
                     append_agents(out, x.agents, ',');
                     out += ">>X ~ ";
                     p.then({P::sub(x.f, 4)});
                   },
                   [&](const ALLOWS& x) {
                     out += "<<";
                     append_agents(out, x.agents, ',');
                     out += ">>X ";
                     p.then({P::sub(x.f, 4)});
                   },
                   [&](const auto&) { refuse("export to tatl: Not connectives of CL"); },
               },
               static_cast<const formula_variant&>(node));
  });
}

std::string exportTatlFormula(const formula& f) {
  std::string buffer;
  buffer.reserve(128);
  exportTatlFormula_buffer(buffer, f);
  return buffer;
}

// Puts the sort number in front, so sort 0 with p gives "0: p".
void exportSortedFormula_buffer(std::string& buffer, const sortedFormula& f) {
  buffer += std::to_string(f.first);
  buffer += ": ";
  exportFormula_buffer(buffer, f.second);
}

std::string exportSortedFormula(const sortedFormula& f) {
  std::string buffer;
  buffer.reserve(128);
  exportSortedFormula_buffer(buffer, f);
  return buffer;
}

namespace {

// Assumptions p and q of sort 0 with query r of sort 1 give "0: p; 0: q  |-  1: r", or "p; q  |-
// r" when sorts is false. With no assumptions the text starts directly with the turnstile and its
// blanks.
std::string export_query(const std::vector<sortedFormula>& tbox, const sortedFormula& query, bool sorts) {
  std::string buffer;
  buffer.reserve(1000);
  auto one = [&](const sortedFormula& f) {
    if (sorts) exportSortedFormula_buffer(buffer, f);
    else exportFormula_buffer(buffer, f.second);
  };
  for (std::size_t i = 0; i < tbox.size(); ++i) {
    if (i > 0) buffer += "; ";
    one(tbox[i]);
  }
  buffer += "  |-  ";
  one(query);
  return buffer;
}

} // namespace

std::string exportQuery(const std::vector<sortedFormula>& tbox, const sortedFormula& query) {
  return export_query(tbox, query, true);
}

// Sort numbers are dropped, so queries that differ only in them produce the same text.
std::string exportQueryParsable(const std::vector<sortedFormula>& tbox, const sortedFormula& query) {
  return export_query(tbox, query, false);
}

} // namespace CoAlgFormula
