/*
 * Turns text into formulas, sorted formulas or queries. The import functions share importWrapper,
 * which lexes the text, runs one grammar entry of parser and insists that the input is used up. A
 * frame asks for an operand by pushing another frame and finds the result in ret when it is on top
 * again. Binary operators occupy levels 0 to 4; prefix, bracketed and atomic forms sit at level 5.
 * CTL operators are replaced by fixpoints during parsing and fixpoint variables get fresh names,
 * so a CTL counter and a scope table change along with the stack.
 */
#include "garvel/src/lib/coalgformula.hpp"

#include <algorithm>
#include <array>
#include <iostream>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>

#include "garvel/src/lib/altgenlex.hpp"
#include "garvel/src/lib/coalgformula_detail.hpp"
#include "garvel/src/lib/ostrelutils.hpp"

namespace CoAlgFormula {

using namespace detail;

// ---------------------------------------------------------------------------
// Parser of the other reasoner's syntax

const std::vector<std::string>& keywords() {
  // The parser compares tokens with these exact spellings, so a changed entry needs the same
  // change in ops, start_rest or step_rest. Of the three escaped entries, start_rest treats the
  // first two as MU and the third as NU.
  static const std::vector<std::string> list{
      ":",  ";",  "|-",  "(",     ")",     "=>",    "<=>",   "|",  "&",  "~",  "@",  "True", "False",
      "true", "false", "<",  ">",  "[",  "]",  "{<=",  "{>=",  "}",  "+",  "[pi1]", "[pi2]", "[{",
      "}]", "<{", "}>", ",", "/", "{<", "=", "=o", "O", "\xCE\xBC", "\xC2\xB5", "\xCE\xBD", ".", "AX",
      "EX", "AF", "EF", "AG", "EG", "A", "E", "U", "R", "B"};
  return list;
}

namespace {

const AltGenlex::lexer& library_lexer() {
  // Built on the first call and then shared by later imports.
  static const AltGenlex::lexer lex = AltGenlex::make_lexer(keywords());
  return lex;
}

// Handed to printError as the way to turn a message into an exception; the exception_ptr carries
// it without throwing here.
std::exception_ptr mk_exn(const std::string& text) { return std::make_exception_ptr(CoAlgException(text)); }

using AltGenlex::Ident;
using AltGenlex::Int;
using AltGenlex::Kwd;
using AltGenlex::token;
using AltGenlex::token_stream;

// Accepts null, which peek gives at the end of the input, so callers can test the next token
// without a separate end check.
bool is_kwd(const token* t, std::string_view k) {
  const Kwd* kw = t ? std::get_if<Kwd>(t) : nullptr;
  return kw && kw->text == k;
}

const std::string dq = "\"";

// The recursive-descent grammar run on an explicit stack of frames, so that
// nesting depth is bounded by memory only.
class parser {
public:
  explicit parser(token_stream& ts) : ts_(ts) {}

  // ret carries the value of a finished frame to the frame below it, and the value of the last
  // frame is the result. The stack is empty again on return, which lets lists and queries call
  // this repeatedly.
  formula parse_formula() {
    stack_.push_back(frame(0));
    formula ret;
    while (!stack_.empty()) {
      // fr refers into the vector, so pushing may leave it dangling and popping ends its life. The
      // step functions therefore set their fields first and do not touch fr after changing the
      // stack.
      frame& fr = stack_.back();
      if (fr.level < rest_level) {
        step_binary(fr, ret);
      } else {
        step_rest(fr, ret);
      }
    }
    return ret;
  }

  sortedFormula parse_sortedFormula() {
    int sort = 0;
    // A formula cannot begin with a number, so a leading one must be a sort: 2: p yields sort 2,
    // and plain p yields sort 0.
    if (const token* t = ts_.peek(); t && std::holds_alternative<Int>(*t)) {
      const int n = std::get<Int>(*t).value;
      if (n < 0) fail(std::nullopt, "<non-negative number> expected: ");
      ts_.junk();
      token colon = ts_.next();
      if (!is_kwd(&colon, ":")) fail(colon, dq + ":" + dq + " expected: ");
      sort = n;
    }
    return {sort, parse_formula()};
  }

  std::vector<sortedFormula> parse_sortedFormulaList() {
    std::vector<sortedFormula> out{parse_sortedFormula()};
    while (is_kwd(ts_.peek(), ";")) {
      ts_.junk();
      out.push_back(parse_sortedFormula());
    }
    return out;
  }

  // Accepts three forms: |- g without assumptions, a; b |- g, and a lone g, which becomes the
  // goal. Several formulas without |- are an error.
  std::pair<std::vector<sortedFormula>, sortedFormula> parse_query() {
    if (is_kwd(ts_.peek(), "|-")) {
      ts_.junk();
      return {{}, parse_sortedFormula()};
    }
    std::vector<sortedFormula> list = parse_sortedFormulaList();
    if (is_kwd(ts_.peek(), "|-")) {
      ts_.junk();
      return {std::move(list), parse_sortedFormula()};
    }
    if (list.size() == 1) return {{}, std::move(list.front())};
    fail(std::nullopt, dq + "|-" + dq + " expected: ");
  }

  // Callers carry on as if the checked condition held, so control must not come back from here;
  // printError has to throw.
  [[noreturn]] void fail(const std::optional<token>& t, const std::string& message) {
    AltGenlex::printError(mk_exn, t, &ts_, message);
  }

private:
  // Must equal the number of entries in ops, because each level below it indexes that array.
  static constexpr int rest_level = 5;

  enum class rest_kind { none, not_, at, ex, ax, allows, enforces, min, probmin, max, probfail, o, fusion, mu, nu,
                         ax0, ex0, af, ef, ag, eg, path, paren };

  // One suspended grammar rule. state is 0 before the rule has started, and later values tell
  // which operand has just arrived in ret. Some fields serve several rules: op holds U, R or B for
  // path formulas but the written variable name for fixpoints, and flag tells A from E or [pi1]
  // from [pi2].
  struct frame {
    explicit frame(int l) : level(l) {}
    int level;
    int state = 0;
    formula left;
    rest_kind kind = rest_kind::none;
    std::string name;
    int count = 0;
    int denominator = 0;
    bool flag = false;
    std::vector<int> agents;
    std::string op;
    std::uint64_t ctl_mark = 0;
  };

  struct box {
    int n;
    int denominator;  // 0: none
    std::string name;
  };

  // Works in three states: ask for an operand one level tighter, look for this level's operator,
  // join both sides. Pushing the same level for the right side makes the operators
  // right-associative: a => b => c is IMP{a, IMP{b, c}}. Lower levels bind looser, so a | b & c is
  // OR{a, AND{b, c}}.
  void step_binary(frame& fr, formula& ret) {
    static const char* const ops[] = {"<=>", "=>", "|", "&", "=o"};
    if (fr.state == 0) {
      fr.state = 1;
      fr.ctl_mark = ctl_built_;
      stack_.push_back(frame(fr.level + 1));
      return;
    }
    if (fr.state == 1) {
      formula left = ret;
      if (fr.level == 0) {
        // Every CTL node built since this frame began lies in its operand;
        // converting it leaves none behind, so outer frames need not walk
        // it again. The fresh name is drawn either way.
        if (ctl_built_ != fr.ctl_mark) {
          left = convertToMu(ret);
          ctl_built_ = fr.ctl_mark;
        } else {
          (void)fresh_name();
        }
      }
      if (is_kwd(ts_.peek(), ops[fr.level])) {
        ts_.junk();
        fr.left = std::move(left);
        fr.state = 2;
        stack_.push_back(frame(fr.level));
        return;
      }
      // Without an operator the level adds no node and passes its operand on.
      ret = std::move(left);
      stack_.pop_back();
      return;
    }
    formula l = std::move(fr.left);
    switch (fr.level) {
    case 0: ret = make(EQU{l, ret}); break;
    case 1: ret = make(IMP{l, ret}); break;
    case 2: ret = make(OR{l, ret}); break;
    case 3: ret = make(AND{l, ret}); break;
    default: ret = make(NORM{l, ret}); break;
    }
    stack_.pop_back();
  }

  // Reads box internals up to and including the closing keyword.
  box boxinternals(bool no_number, const std::string& closing) {
    box b{0, 0, ""};
    if (!no_number) {
      token t = ts_.next();
      const Int* i = std::get_if<Int>(&t);
      if (!i || i->value < 0) fail(t, "<non-negative number> expected: ");
      b.n = i->value;
    }
    // A role name, nothing, or a slash with a denominator may follow: 2 R gives n 2 and name R,
    // 1/2 gives n 1 and denominator 2. Name and denominator exclude each other.
    const token* t = ts_.peek();
    if (t && std::holds_alternative<Ident>(*t)) {
      b.name = std::get<Ident>(*t).text;
      ts_.junk();
    } else if (is_kwd(t, closing)) {
    } else if (is_kwd(t, "/")) {
      ts_.junk();
      token d = ts_.next();
      const Int* i = std::get_if<Int>(&d);
      // Zero has to be rejected, since a denominator of 0 in box means that none was given.
      if (!i || i->value <= 0) fail(d, "<positive number> (the denominator) expected: ");
      b.denominator = i->value;
    } else {
      fail(std::nullopt, "role name or " + dq + closing + dq + " expected: ");
    }
    if (b.denominator != 0 && b.n > b.denominator)
      fail(std::nullopt, "Nominator must not be larger than the denominator (nominator=" + std::to_string(b.n) +
                             " but denominator=" + std::to_string(b.denominator) + ") at: ");
    // The closing keyword has only been peeked at so far, so all the forms consume it here.
    token c = ts_.next();
    if (!is_kwd(&c, closing)) fail(c, dq + closing + dq + " expected: ");
    return b;
  }

  // Agents follow one another without a separator, and an empty list is accepted. Order and
  // duplicates are kept as written.
  std::vector<int> agentlist(const std::string& closing) {
    std::vector<int> out;
    for (;;) {
      token t = ts_.next();
      if (const Int* i = std::get_if<Int>(&t)) {
        // Numbers are checked against the configured agents, so these must be set before text with
        // agent modalities is imported.
        if (!OstrelUtils::elem(i->value, OstrelUtils::cl_get_agents()))
          fail(std::nullopt, "agent name " + dq + std::to_string(i->value) + dq + " unknonwn, see --agents: ");
        out.push_back(i->value);
      } else if (is_kwd(&t, closing)) {
        return out;
      } else {
        fail(std::nullopt, "agent name or " + closing + dq + " expected: ");
      }
    }
  }

  // Starts a prefix: the operand is one further rest.
  void prefix(frame& fr, rest_kind k) {
    // Since the operand is a rest and not a whole formula, a prefix binds tighter than the binary
    // operators: ~p & q is AND{NOT p, q}. Fixpoint bodies follow the same rule and need
    // parentheses to cover a binary operator.
    fr.kind = k;
    fr.state = 1;
    stack_.push_back(frame(rest_level));
  }

  void step_rest(frame& fr, formula& ret) {
    if (fr.state == 0) {
      start_rest(fr, ret);
      return;
    }
    formula f = ret;
    switch (fr.kind) {
    case rest_kind::not_: ret = make(NOT{f}); break;
    case rest_kind::at: ret = make(AT{fr.name, f}); break;
    case rest_kind::ex: ret = make(EX{fr.name, f}); break;
    case rest_kind::ax: ret = make(AX{fr.name, f}); break;
    case rest_kind::allows: ret = make(ALLOWS{fr.agents, f}); break;
    case rest_kind::enforces: ret = make(ENFORCES{fr.agents, f}); break;
    case rest_kind::min: ret = make(MIN{fr.count, fr.name, f}); break;
    case rest_kind::probmin: ret = make(PROBMIN{rational_of_int(fr.count, fr.denominator), f}); break;
    case rest_kind::max: ret = make(MAX{fr.count, fr.name, f}); break;
    case rest_kind::probfail:
      // PROBFAILBELOW speaks of its operand failing, and ~p fails where p holds, so {< 1/2} p is
      // stored with the negated operand.
      ret = make(PROBFAILBELOW{rational_of_int(fr.count, fr.denominator), make(NOT{f})});
      break;
    case rest_kind::o: ret = make(O{f}); break;
    case rest_kind::fusion: ret = make(FUSION{fr.flag, f}); break;
    case rest_kind::mu:
    case rest_kind::nu: {
      // The body is complete, so the innermost meaning of the written name ends. The entry is
      // erased once empty because start_rest calls back() on whatever it finds.
      auto& s = scope_[fr.op];
      s.pop_back();
      if (s.empty()) scope_.erase(fr.op);
      ret = fr.kind == rest_kind::mu ? make(MU{fr.name, f}) : make(NU{fr.name, f});
      break;
    }
    case rest_kind::ax0: ret = make(AX{"", f}); break;
    case rest_kind::ex0: ret = make(EX{"", f}); break;
    case rest_kind::af:
      ret = make(AF{f});
      // Raising the counter is what makes the enclosing level 0 frame run convertToMu; a CTL node
      // built without it would stay in the result.
      ++ctl_built_;
      break;
    case rest_kind::ef:
      ret = make(EF{f});
      ++ctl_built_;
      break;
    case rest_kind::ag:
      ret = make(AG{f});
      ++ctl_built_;
      break;
    case rest_kind::eg:
      ret = make(EG{f});
      ++ctl_built_;
      break;
    case rest_kind::path: {
      if (fr.state == 1) {
        // The left operand was a full level 0 formula. It ends at U, R or B because these are not
        // in ops.
        token t = ts_.next();
        if (is_kwd(&t, "U") || is_kwd(&t, "R") || is_kwd(&t, "B")) {
          fr.op = std::get<Kwd>(t).text;
          fr.left = f;
          fr.state = 2;
          stack_.push_back(frame(0));
          return;
        }
        fail(t, "one of " + dq + "U" + dq + " " + dq + "R" + dq + " " + dq + "B" + dq + " expected: ");
      }
      token t = ts_.next();
      if (!is_kwd(&t, ")")) fail(t, dq + ")" + dq + " expected: ");
      const formula& a = fr.left;
      const bool all = fr.flag;
      ++ctl_built_;
      if (fr.op == "U") ret = all ? make(AU{a, f}) : make(EU{a, f});
      else if (fr.op == "R") ret = all ? make(AR{a, f}) : make(ER{a, f});
      else ret = all ? make(AB{a, f}) : make(EB{a, f});
      break;
    }
    case rest_kind::paren: {
      token t = ts_.next();
      if (fr.state == 1) {
        // ret still holds the inner formula, so plain parentheses leave no node behind.
        if (is_kwd(&t, ")")) break;
        // The + is recognised only inside parentheses and joins exactly two sides: (a + b + c)
        // fails at the second +, while (a + (b + c)) is accepted.
        if (is_kwd(&t, "+")) {
          fr.left = f;
          fr.state = 2;
          stack_.push_back(frame(0));
          return;
        }
        fail(t, dq + ")" + dq + " or " + dq + "+" + dq + " expected: ");
      }
      if (!is_kwd(&t, ")")) fail(t, dq + ")" + dq + " expected: ");
      ret = make(CHOICE{fr.left, f});
      break;
    }
    case rest_kind::none: throw CoAlgException("impossible");
    }
    stack_.pop_back();
  }

  void start_rest(frame& fr, formula& ret) {
    token t = ts_.next();
    if (const Ident* id = std::get_if<Ident>(&t)) {
      // A name in scope is a fixpoint variable and takes the fresh name of its innermost binder;
      // otherwise it is an atomic proposition.
      auto it = scope_.find(id->text);
      ret = it != scope_.end() ? make(VAR{it->second.back()}) : make(AP{id->text});
      stack_.pop_back();
      return;
    }
    const Kwd* kw = std::get_if<Kwd>(&t);
    // Stays empty for a number token, which then matches no case and ends in the error at the
    // bottom.
    const std::string k = kw ? kw->text : std::string();
    if (k == "True" || k == "False") {
      ret = k == "True" ? const_true() : const_false();
      stack_.pop_back();
    } else if (k == "true" || k == "false") {
      // The lowercase spellings yield an AP, unlike True and False above, so the user is told.
      std::cout << "*** Warning: " << dq << k << dq << " used as propositional variable.\n";
      ret = make(AP{k});
      stack_.pop_back();
    } else if (k == "~") {
      prefix(fr, rest_kind::not_);
    } else if (k == "@") {
      token n = ts_.next();
      const Ident* nom = std::get_if<Ident>(&n);
      if (!nom || !isNominal(nom->text)) fail(n, "nominal expected: ");
      fr.name = nom->text;
      prefix(fr, rest_kind::at);
    } else if (k == "<" || k == "[") {
      fr.name = boxinternals(true, k == "<" ? ">" : "]").name;
      prefix(fr, k == "<" ? rest_kind::ex : rest_kind::ax);
    } else if (k == "<{" || k == "[{") {
      fr.agents = agentlist(k == "<{" ? "}>" : "}]");
      prefix(fr, k == "<{" ? rest_kind::allows : rest_kind::enforces);
    } else if (k == "{>=" || k == "{<=" || k == "{<") {
      box b = boxinternals(false, "}");
      fr.count = b.n;
      fr.name = b.name;
      fr.denominator = b.denominator;
      // A denominator turns the count into a probability: {>= 1/2} p is PROBMIN, {>= 2 R} p is
      // MIN. The {<= form takes counts only and the {< form probabilities only.
      if (k == "{>=") {
        prefix(fr, b.denominator != 0 ? rest_kind::probmin : rest_kind::min);
      } else if (k == "{<=") {
        if (b.denominator != 0) fail(std::nullopt, "Can not express {<= probability}");
        prefix(fr, rest_kind::max);
      } else {
        if (b.denominator == 0)
          fail(std::nullopt, "The " + dq + "Less than" + dq + " < is not implemented yet");
        prefix(fr, rest_kind::probfail);
      }
    } else if (k == "=") {
      token c = ts_.next();
      // Tokens other than numbers, keywords included, supply their text as the constant's name.
      if (std::holds_alternative<Int>(c)) fail(std::nullopt, "constant = expects an identifier afterwards");
      ret = make(CONST{AltGenlex::token_text(c)});
      stack_.pop_back();
    } else if (k == "O") {
      prefix(fr, rest_kind::o);
    } else if (k == "[pi1]" || k == "[pi2]") {
      fr.flag = k == "[pi1]";
      prefix(fr, rest_kind::fusion);
    } else if (k == "\xCE\xBC" || k == "\xC2\xB5" || k == "\xCE\xBD") {
      const std::string written = boxinternals(true, ".").name;
      // A fresh name for each binder keeps nested binders with the same written name apart. It
      // must be in scope_ before the body is parsed, so that the body's identifiers resolve to it.
      fr.name = fresh_name();
      fr.op = written;
      scope_[written].push_back(fr.name);
      prefix(fr, k == "\xCE\xBD" ? rest_kind::nu : rest_kind::mu);
    } else if (k == "AX" || k == "EX") {
      prefix(fr, k == "AX" ? rest_kind::ax0 : rest_kind::ex0);
    } else if (k == "AF" || k == "EF" || k == "AG" || k == "EG") {
      prefix(fr, k == "AF"   ? rest_kind::af
                 : k == "EF" ? rest_kind::ef
                 : k == "AG" ? rest_kind::ag
                             : rest_kind::eg);
    } else if (k == "A" || k == "E") {
      token open = ts_.next();
      if (!is_kwd(&open, "(")) fail(open, dq + "(" + dq + " expected: ");
      fr.flag = k == "A";
      fr.kind = rest_kind::path;
      // The opening tokens have been read, so step_rest continues directly with what follows the
      // first operand.
      fr.state = 1;
      stack_.push_back(frame(0));
    } else if (k == "(") {
      fr.kind = rest_kind::paren;
      fr.state = 1;
      stack_.push_back(frame(0));
    } else {
      fail(t, dq + "<" + dq + ", " + dq + "[" + dq + ", " + dq + "{>=" + dq + ", " + dq + "{<=" + dq + ", " + dq +
                  "@" + dq + ", " + dq + "~" + dq + ", " + dq + "(" + dq + ",\n      " + dq + "True" + dq + ", " +
                  dq + "False" + dq + ", " + dq + "=" + dq + ", " + dq + "=o" + dq + ", " + dq + "O" + dq +
                  " or <ident> expected: ");
    }
  }

  token_stream& ts_;
  std::vector<frame> stack_;
  std::uint64_t ctl_built_ = 0;  // CTL nodes built so far
  // Written variable name to its fresh names, innermost binder last.
  std::map<std::string, std::vector<std::string>> scope_;
};

template <class R, class P>
R importWrapper(P&& run, const std::string& text) {
  // The stream and the parser are declared outside the try block so that the handler can still
  // report through them.
  token_stream ts = library_lexer()(text);
  parser p(ts);
  try {
    R r = run(p);
    // Text left over after a complete formula is an error, as with p q.
    if (ts.peek()) p.fail(std::nullopt, "EOS expected: ");
    return r;
  } catch (const AltGenlex::Failure&) {
    // A token demanded past the end, as in p &, surfaces as Failure and is reported in the same
    // way as other syntax errors.
    p.fail(std::nullopt, "unexpected EOS");
  }
}

} // namespace

formula importFormula(const std::string& text) {
  return importWrapper<formula>([](parser& p) { return p.parse_formula(); }, text);
}

sortedFormula importSortedFormula(const std::string& text) {
  return importWrapper<sortedFormula>([](parser& p) { return p.parse_sortedFormula(); }, text);
}

std::pair<std::vector<sortedFormula>, sortedFormula> importQuery(const std::string& text) {
  return importWrapper<std::pair<std::vector<sortedFormula>, sortedFormula>>([](parser& p) { return p.parse_query(); },
                                                                              text);
}

// Builds the lexer ahead of the first import; calling it again, or not at all, changes no result.
void startup() { (void)library_lexer(); }

} // namespace CoAlgFormula
