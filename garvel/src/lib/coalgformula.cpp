#include "garvel/src/lib/coalgformula.hpp"

#include "garvel/src/lib/altgenlex.hpp"
#include "garvel/src/lib/ostrelutils.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iostream>
#include <map>
#include <span>
#include <string_view>
#include <type_traits>

namespace CoAlgFormula {

namespace {

template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

template <class T>
concept unary_alt = requires(T t) { t.f; };
template <class T>
concept binary_alt = requires(T t) {
  t.left;
  t.right;
};

template <class T, class... Us>
inline constexpr bool is_one_of = (std::is_same_v<T, Us> || ...);

template <class T>
inline constexpr bool is_ctl_alt = is_one_of<T, AF, EF, AG, EG, AU, EU, AR, ER, AB, EB>;

// The non-formula fields of two values of one alternative agree.
template <class T>
bool same_data(const T& a, const T& b) {
  if constexpr (requires { a.name; })
    if (a.name != b.name) return false;
  if constexpr (requires { a.nominal; })
    if (a.nominal != b.nominal) return false;
  if constexpr (requires { a.role; })
    if (a.role != b.role) return false;
  if constexpr (requires { a.variable; })
    if (a.variable != b.variable) return false;
  if constexpr (requires { a.agents; })
    if (a.agents != b.agents) return false;
  if constexpr (requires { a.count; })
    if (a.count != b.count) return false;
  if constexpr (requires { a.p; })
    if (!(a.p == b.p)) return false;
  if constexpr (requires { a.first; })
    if (a.first != b.first) return false;
  return true;
}

// The process-wide queue of nodes waiting to be released; see ~formula_node.
std::vector<formula>& release_queue() {
  static auto* queue = new std::vector<formula>();  // never destroyed: formulas may die at exit
  return *queue;
}
bool releasing = false;

// ---------------------------------------------------------------------------
// The generic walker: an explicit-stack post-order traversal. pre(h, ctx, e)
// either gives the node's result (e.result) or lists up to four child tasks;
// once their results are in, post(h, ctx, results) combines them.

template <class H, class Ctx, class R>
struct expansion {
  std::optional<R> result;
  int n = 0;
  std::array<std::pair<H, Ctx>, 4> kids{};
  void kid(H h, Ctx c) { kids[static_cast<std::size_t>(n++)] = {std::move(h), std::move(c)}; }
  void done(R r) { result = std::move(r); }
};

template <class R, class H, class Ctx, class Pre, class Post>
R walk(const H& root, Ctx ctx, Pre&& pre, Post&& post) {
  if (!root) throw std::invalid_argument("CoAlgFormula: missing formula");
  struct frame {
    H h;
    Ctx ctx;
    expansion<H, Ctx, R> e;
    int next;
  };
  std::vector<frame> stack;
  std::vector<R> results;
  auto visit = [&](const H& h, const Ctx& c) {
    expansion<H, Ctx, R> e;
    pre(h, c, e);
    if (e.result) {
      results.push_back(std::move(*e.result));
    } else {
      stack.push_back(frame{h, c, std::move(e), 0});
    }
  };
  visit(root, ctx);
  while (!stack.empty()) {
    frame& top = stack.back();
    if (top.next < top.e.n) {
      auto& k = top.e.kids[static_cast<std::size_t>(top.next++)];
      H h = std::move(k.first);
      Ctx c = std::move(k.second);
      visit(h, c);  // may reallocate the stack: top is not used afterwards
      continue;
    }
    const std::size_t n = static_cast<std::size_t>(top.e.n);
    R r = post(top.h, top.ctx, std::span<R>(results.data() + results.size() - n, n));
    results.resize(results.size() - n);
    results.push_back(std::move(r));
    stack.pop_back();
  }
  return std::move(results.back());
}

struct none {};

[[noreturn]] void refuse(const std::string& text) { throw CoAlgException(text); }

} // namespace

// ---------------------------------------------------------------------------
// Nodes

void require_formula(const formula_node* f, const char* where) {
  if (!f) throw std::invalid_argument(std::string(where) + ": missing formula");
}

formula_node::~formula_node() {
  // Operands held only here are queued instead of dropped, so that releasing
  // a deep tree never nests destructor calls.
  auto take = [](formula& op) {
    if (op && op.use_count() == 1) {
      try {
        release_queue().push_back(std::move(op));
      } catch (...) {
        // Out of memory: release it directly.
      }
    }
    op.reset();
  };
  std::visit(
      [&](auto& alt) {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (unary_alt<T>) take(alt.f);
        if constexpr (binary_alt<T>) {
          take(alt.left);
          take(alt.right);
        }
      },
      static_cast<formula_variant&>(*this));
  if (releasing) return;
  releasing = true;
  auto& queue = release_queue();
  while (!queue.empty()) {
    formula next = std::move(queue.back());
    queue.pop_back();
    next.reset();
  }
  releasing = false;
}

std::pair<const formula*, const formula*> operands(const formula_node& f) {
  return std::visit(
      [](const auto& alt) -> std::pair<const formula*, const formula*> {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (unary_alt<T>) return {&alt.f, nullptr};
        else if constexpr (binary_alt<T>) return {&alt.left, &alt.right};
        else return {nullptr, nullptr};
      },
      static_cast<const formula_variant&>(f));
}

formula with_operands(const formula_node& f, formula a, formula b) {
  return std::visit(
      [&](const auto& alt) -> formula {
        using T = std::decay_t<decltype(alt)>;
        T copy = alt;
        if constexpr (unary_alt<T>) copy.f = std::move(a);
        if constexpr (binary_alt<T>) {
          copy.left = std::move(a);
          copy.right = std::move(b);
        }
        return make(std::move(copy));
      },
      static_cast<const formula_variant&>(f));
}

bool equal(const formula& a, const formula& b) {
  std::vector<std::pair<const formula_node*, const formula_node*>> todo{{a.get(), b.get()}};
  while (!todo.empty()) {
    auto [x, y] = todo.back();
    todo.pop_back();
    if (x == y) continue;
    if (!x || !y || x->index() != y->index()) return false;
    const bool same = std::visit(
        [&](const auto& alt) {
          using T = std::decay_t<decltype(alt)>;
          return same_data(alt, std::get<T>(static_cast<const formula_variant&>(*y)));
        },
        static_cast<const formula_variant&>(*x));
    if (!same) return false;
    auto [xa, xb] = operands(*x);
    auto [ya, yb] = operands(*y);
    if (xb) todo.push_back({xb->get(), yb->get()});
    if (xa) todo.push_back({xa->get(), ya->get()});
  }
  return true;
}

bool is_ctl(const formula_node& f) {
  return std::visit([](const auto& alt) { return is_ctl_alt<std::decay_t<decltype(alt)>>; },
                    static_cast<const formula_variant&>(f));
}

rational rational_of_int(int n, int d) { return rational{n, d}; }

std::string string_of_rational(const rational& r) {
  return std::to_string(r.nominator) + "/" + std::to_string(r.denominator);
}

ConversionException::ConversionException(formula f)
    : std::runtime_error("CoAlgFormula.ConversionException: " + exportFormula(f)), refused(std::move(f)) {}

// ---------------------------------------------------------------------------
// Constructors, destructors and tests

bool isNominal(const std::string& name) { return name.find('\'') != std::string::npos; }

formula const_true() { return make(TRUE{}); }
formula const_false() { return make(FALSE{}); }
formula const_ap(const std::string& name) {
  if (isNominal(name)) refuse("The name indicates a nominal.");
  return make(AP{name});
}
formula const_nom(const std::string& name) {
  if (!isNominal(name)) refuse("The name does not indicate a nominal.");
  return make(AP{name});
}
formula const_not(formula f) { return make(NOT{std::move(f)}); }
formula const_at(const std::string& nominal, formula f) { return make(AT{nominal, std::move(f)}); }
formula const_or(formula a, formula b) { return make(OR{std::move(a), std::move(b)}); }
formula const_and(formula a, formula b) { return make(AND{std::move(a), std::move(b)}); }
formula const_equ(formula a, formula b) { return make(EQU{std::move(a), std::move(b)}); }
formula const_imp(formula a, formula b) { return make(IMP{std::move(a), std::move(b)}); }
formula const_ex(const std::string& role, formula f) { return make(EX{role, std::move(f)}); }
formula const_ax(const std::string& role, formula f) { return make(AX{role, std::move(f)}); }
formula const_min(int count, const std::string& role, formula f) {
  if (count < 0) refuse("Negative cardinality constraint.");
  return make(MIN{count, role, std::move(f)});
}
formula const_max(int count, const std::string& role, formula f) {
  if (count < 0) refuse("Negative cardinality constraint.");
  return make(MAX{count, role, std::move(f)});
}
formula const_enforces(std::vector<int> agents, formula f) { return make(ENFORCES{std::move(agents), std::move(f)}); }
formula const_allows(std::vector<int> agents, formula f) { return make(ALLOWS{std::move(agents), std::move(f)}); }
formula const_choice(formula a, formula b) { return make(CHOICE{std::move(a), std::move(b)}); }
formula const_fusion(bool first, formula f) { return make(FUSION{first, std::move(f)}); }

namespace {

template <class T>
const T* as(const formula& f) {
  return f ? std::get_if<T>(static_cast<const formula_variant*>(f.get())) : nullptr;
}

template <class T>
const T& dest(const formula& f, const char* message) {
  const T* x = as<T>(f);
  if (!x) refuse(message);
  return *x;
}

} // namespace

std::string dest_ap(const formula& f) {
  const AP* x = as<AP>(f);
  if (!x || isNominal(x->name)) refuse("Formula is not an atomic proposition.");
  return x->name;
}
std::string dest_nom(const formula& f) {
  const AP* x = as<AP>(f);
  if (!x || !isNominal(x->name)) refuse("Formula is not a nominal.");
  return x->name;
}
formula dest_not(const formula& f) { return dest<NOT>(f, "Formula is not a negation.").f; }
std::pair<std::string, formula> dest_at(const formula& f) {
  const auto& x = dest<AT>(f, "Formula is not an @-formula.");
  return {x.nominal, x.f};
}
std::pair<formula, formula> dest_or(const formula& f) {
  const auto& x = dest<OR>(f, "Formula is not an or-formula.");
  return {x.left, x.right};
}
std::pair<formula, formula> dest_and(const formula& f) {
  const auto& x = dest<AND>(f, "Formula is not an and-formula.");
  return {x.left, x.right};
}
std::pair<formula, formula> dest_equ(const formula& f) {
  const auto& x = dest<EQU>(f, "Formula is not an equivalence.");
  return {x.left, x.right};
}
std::pair<formula, formula> dest_imp(const formula& f) {
  const auto& x = dest<IMP>(f, "Formula is not an implication.");
  return {x.left, x.right};
}
std::pair<std::string, formula> dest_ex(const formula& f) {
  const auto& x = dest<EX>(f, "Formula is not an EX-formula.");
  return {x.role, x.f};
}
std::pair<std::string, formula> dest_ax(const formula& f) {
  const auto& x = dest<AX>(f, "Formula is not an AX-formula.");
  return {x.role, x.f};
}
std::tuple<int, std::string, formula> dest_min(const formula& f) {
  const auto& x = dest<MIN>(f, "Formula is not a MIN-formula.");
  return {x.count, x.role, x.f};
}
std::tuple<int, std::string, formula> dest_max(const formula& f) {
  const auto& x = dest<MAX>(f, "Formula is not a MAX-formula.");
  return {x.count, x.role, x.f};
}
std::pair<formula, formula> dest_choice(const formula& f) {
  const auto& x = dest<CHOICE>(f, "Formula is not a choice formula.");
  return {x.left, x.right};
}
std::pair<bool, formula> dest_fusion(const formula& f) {
  const auto& x = dest<FUSION>(f, "Formula is not a fusion formula.");
  return {x.first, x.f};
}

bool is_true(const formula& f) { return as<TRUE>(f) != nullptr; }
bool is_false(const formula& f) { return as<FALSE>(f) != nullptr; }
bool is_ap(const formula& f) {
  const AP* x = as<AP>(f);
  return x && !isNominal(x->name);
}
bool is_nom(const formula& f) {
  const AP* x = as<AP>(f);
  return x && isNominal(x->name);
}
bool is_not(const formula& f) { return as<NOT>(f) != nullptr; }
bool is_at(const formula& f) { return as<AT>(f) != nullptr; }
bool is_or(const formula& f) { return as<OR>(f) != nullptr; }
bool is_and(const formula& f) { return as<AND>(f) != nullptr; }
bool is_equ(const formula& f) { return as<EQU>(f) != nullptr; }
bool is_imp(const formula& f) { return as<IMP>(f) != nullptr; }
bool is_ex(const formula& f) { return as<EX>(f) != nullptr; }
bool is_ax(const formula& f) { return as<AX>(f) != nullptr; }
bool is_min(const formula& f) { return as<MIN>(f) != nullptr; }
bool is_max(const formula& f) { return as<MAX>(f) != nullptr; }
bool is_choice(const formula& f) { return as<CHOICE>(f) != nullptr; }
bool is_fusion(const formula& f) { return as<FUSION>(f) != nullptr; }

std::int64_t sizeFormula(const formula& f) {
  require_formula(f.get(), "CoAlgFormula.sizeFormula");
  std::uint64_t total = 0;
  std::vector<const formula_node*> todo{f.get()};
  while (!todo.empty()) {
    const formula_node* x = todo.back();
    todo.pop_back();
    if (is_ctl(*x)) refuse("sizeFormula: CTL should have been removed at this point");
    total += (std::holds_alternative<MU>(*x) || std::holds_alternative<NU>(*x)) ? 2 : 1;
    auto [a, b] = operands(*x);
    if (b) todo.push_back(b->get());
    if (a) todo.push_back(a->get());
  }
  return static_cast<std::int64_t>(total);
}

std::int64_t sizeSortedFormula(const sortedFormula& f) { return sizeFormula(f.second); }

void iter(const std::function<void(const formula&)>& g, const formula& f) {
  require_formula(f.get(), "CoAlgFormula.iter");
  std::vector<formula> todo{f};
  while (!todo.empty()) {
    formula x = std::move(todo.back());
    todo.pop_back();
    g(x);
    auto [a, b] = operands(*x);
    if (b) todo.push_back(*b);
    if (a) todo.push_back(*a);
  }
}

// ---------------------------------------------------------------------------
// Printers of the other reasoner's syntax

namespace {

int prionr(const formula_node& f) {
  if (std::holds_alternative<EQU>(f)) return 0;
  if (std::holds_alternative<IMP>(f)) return 1;
  if (std::holds_alternative<OR>(f)) return 2;
  if (std::holds_alternative<AND>(f)) return 3;
  return 4;
}

// One item of a printer's work: a formula at a least precedence, or a text.
struct piece {
  const formula_node* f;
  int prio;
  std::string_view text;
};

// The printers' shared loop: pops pieces, appends texts, and lets render
// append a node's leading text and push its remaining pieces.
class printer {
public:
  explicit printer(std::string& out) : out_(out) {}

  template <class Render>
  void run(const formula_node* root, int prio, Render&& render) {
    require_formula(root, "CoAlgFormula.export");
    stack_.push_back(piece{root, prio, {}});
    while (!stack_.empty()) {
      piece p = stack_.back();
      stack_.pop_back();
      if (!p.f) {
        out_ += p.text;
        continue;
      }
      if (prionr(*p.f) < p.prio) {
        out_ += '(';
        stack_.push_back(piece{nullptr, 0, ")"});
      }
      render(*p.f);
    }
  }

  // Pushes the pieces so that they are handled in the given order.
  void then(std::initializer_list<piece> pieces) {
    for (auto it = pieces.end(); it != pieces.begin();) stack_.push_back(*--it);
  }
  static piece sub(const formula& f, int prio) { return piece{f.get(), prio, {}}; }
  static piece text(std::string_view t) { return piece{nullptr, 0, t}; }
  // Keeps a node made while printing alive until the printer is done.
  formula keep(formula f) {
    kept_.push_back(f);
    return f;
  }

  std::string& out_;

private:
  std::vector<piece> stack_;
  std::vector<formula> kept_;
};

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

formula negate(const formula& f) {
  if (const NOT* n = as<NOT>(f)) return n->f;
  return const_not(f);
}

} // namespace

void exportFormula_buffer(std::string& buffer, const formula& root) {
  printer p(buffer);
  using P = printer;
  std::string& out = buffer;
  p.run(root.get(), 0, [&](const formula_node& node) {
    std::visit(
        overloaded{
            [&](const TRUE&) { out += "True"; },
            [&](const FALSE&) { out += "False"; },
            [&](const AP& x) { out += x.name; },
            [&](const VAR& x) { out += x.name; },
            [&](const NOT& x) {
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
              out += "(";
              p.then({P::sub(x.left, 0), P::text(" =o "), P::sub(x.right, 0), P::text(")")});
            },
            [&](const NORMNEG& x) {
              out += "~(";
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
                     p.then({P::sub(both, 0)});
                   },
                   [&](const IMP& x) { p.then({P::sub(x.left, 2), P::text(" -> "), P::sub(x.right, 2)}); },
                   [&](const ENFORCES& x) {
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

std::string exportQueryParsable(const std::vector<sortedFormula>& tbox, const sortedFormula& query) {
  return export_query(tbox, query, false);
}

// ---------------------------------------------------------------------------
// Conversions

std::string fresh_name() {
  static std::uint64_t counter = 0;
  char text[32];
  std::snprintf(text, sizeof text, "#gensym%llx#", static_cast<unsigned long long>(counter++));
  return text;
}

formula convert_post(const std::function<formula(const formula&)>& conv, const formula& f) {
  return walk<formula>(
      f, none{},
      [&](const formula& x, none, expansion<formula, none, formula>& e) {
        auto [a, b] = operands(*x);
        if (!a) {
          e.done(conv(x));
          return;
        }
        if (b) e.kid(*b, none{});  // the right operand is rewritten first
        e.kid(*a, none{});
      },
      [&](const formula& x, none, std::span<formula> r) {
        auto [a, b] = operands(*x);
        formula node;
        if (b) node = (r[1] == *a && r[0] == *b) ? x : with_operands(*x, r[1], r[0]);
        else node = (r[0] == *a) ? x : with_operands(*x, r[0]);
        return conv(node);
      });
}

formula convertToMu(const formula& f) {
  const std::string X = fresh_name();
  auto var = [&] { return make(VAR{X}); };
  auto ax = [&] { return make(AX{"", var()}); };
  auto ex = [&] { return make(EX{"", var()}); };
  return convert_post(
      [&](const formula& node) -> formula {
        return std::visit(
            overloaded{
                [&](const AF& x) { return make(MU{X, const_or(x.f, ax())}); },
                [&](const EF& x) { return make(MU{X, const_or(x.f, ex())}); },
                [&](const AG& x) { return make(NU{X, const_and(x.f, ax())}); },
                [&](const EG& x) { return make(NU{X, const_and(x.f, ex())}); },
                [&](const AU& x) { return make(MU{X, const_or(x.right, const_and(x.left, ax()))}); },
                [&](const EU& x) { return make(MU{X, const_or(x.right, const_and(x.left, ex()))}); },
                [&](const AR& x) { return make(NU{X, const_and(x.right, const_or(x.left, ax()))}); },
                [&](const ER& x) { return make(NU{X, const_and(x.right, const_or(x.left, ex()))}); },
                [&](const AB& x) {
                  return const_not(make(MU{X, const_or(x.right, const_and(const_not(x.left), ex()))}));
                },
                [&](const EB& x) {
                  return const_not(make(MU{X, const_or(x.right, const_and(const_not(x.left), ax()))}));
                },
                [&](const auto&) { return node; },
            },
            static_cast<const formula_variant&>(*node));
      },
      f);
}

formula convertToK(const formula& f) {
  return convert_post(
      [](const formula& node) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (is_one_of<T, TRUE, FALSE, AP, NOT, OR, AND, EQU, IMP, CHOICE, FUSION, EX, AX>) {
                return node;
              } else if constexpr (std::is_same_v<T, MIN>) {
                if (x.count == 1) return make(EX{x.role, x.f});
              } else if constexpr (std::is_same_v<T, MAX>) {
                if (x.count == 0) return make(AX{x.role, const_not(x.f)});
              } else if constexpr (std::is_same_v<T, GREATER>) {
                if (x.count == 0) return make(EX{x.role, x.f});
              } else if constexpr (std::is_same_v<T, MAXFAIL>) {
                if (x.count == 0) return make(AX{x.role, x.f});
              }
              throw ConversionException(node);
            },
            static_cast<const formula_variant&>(*node));
      },
      f);
}

formula convertToGML(const formula& f) {
  return convert_post(
      [](const formula& node) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (is_one_of<T, TRUE, FALSE, AP, NOT, OR, AND, EQU, IMP, CHOICE, FUSION, MIN, MAX, GREATER,
                                      MAXFAIL>) {
                return node;
              } else if constexpr (std::is_same_v<T, EX>) {
                return make(GREATER{0, x.role, x.f});
              } else if constexpr (std::is_same_v<T, AX>) {
                return make(MAXFAIL{0, x.role, x.f});
              } else {
                throw ConversionException(node);
              }
            },
            static_cast<const formula_variant&>(*node));
      },
      f);
}

// ---------------------------------------------------------------------------
// Negation normal form

namespace {

// nnf (neg false) or nnfNeg (neg true) of f.
formula nnf_of(const formula& root, bool negated) {
  using E = expansion<formula, bool, formula>;
  return walk<formula>(
      root, negated,
      [](const formula& f, bool neg, E& e) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, TRUE>) {
                e.done(neg ? const_false() : f);
              } else if constexpr (std::is_same_v<T, FALSE>) {
                e.done(neg ? const_true() : f);
              } else if constexpr (std::is_same_v<T, AP>) {
                e.done(neg ? const_not(f) : f);
              } else if constexpr (std::is_same_v<T, NOT>) {
                if (!neg && as<AP>(x.f)) e.done(f);
                else e.kid(x.f, !neg);
              } else if constexpr (std::is_same_v<T, CONST>) {
                e.done(neg ? make(CONSTNEG{x.name}) : f);
              } else if constexpr (std::is_same_v<T, CONSTNEG>) {
                e.done(neg ? make(CONST{x.name}) : f);
              } else if constexpr (std::is_same_v<T, VAR>) {
                e.done(f);
              } else if constexpr (is_ctl_alt<T>) {
                refuse(neg ? "nnfNeg: CTL should have been removed at this point"
                           : "nnf: CTL should have been removed at this point");
              } else if constexpr (std::is_same_v<T, EQU>) {
                if (!neg) {
                  e.kid(x.left, true), e.kid(x.right, false), e.kid(x.right, true), e.kid(x.left, false);
                } else {
                  e.kid(x.left, false), e.kid(x.right, true), e.kid(x.right, false), e.kid(x.left, true);
                }
              } else if constexpr (std::is_same_v<T, IMP>) {
                e.kid(x.left, !neg), e.kid(x.right, neg);
              } else if constexpr (std::is_same_v<T, MIN>) {
                if (x.count == 0) e.done(neg ? const_false() : const_true());
                else e.kid(x.f, neg);
              } else if constexpr (std::is_same_v<T, MAX>) {
                e.kid(x.f, !neg);
              } else if constexpr (binary_alt<T>) {
                e.kid(x.left, neg), e.kid(x.right, neg);
              } else {
                e.kid(x.f, neg);
              }
            },
            static_cast<const formula_variant&>(*f));
      },
      [](const formula& f, bool neg, std::span<formula> r) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, NOT>) {
                return r[0];
              } else if constexpr (std::is_same_v<T, EQU>) {
                return neg ? const_or(const_and(r[0], r[1]), const_and(r[2], r[3]))
                           : const_and(const_or(r[0], r[1]), const_or(r[2], r[3]));
              } else if constexpr (std::is_same_v<T, IMP>) {
                return neg ? const_and(r[0], r[1]) : const_or(r[0], r[1]);
              } else if constexpr (std::is_same_v<T, MIN>) {
                // Wraps instead of overflowing for a count built below 0.
                const int less = static_cast<int>(static_cast<unsigned>(x.count) - 1u);
                return neg ? make(MAXFAIL{less, x.role, r[0]}) : make(GREATER{less, x.role, r[0]});
              } else if constexpr (std::is_same_v<T, MAX>) {
                return neg ? make(GREATER{x.count, x.role, r[0]}) : make(MAXFAIL{x.count, x.role, r[0]});
              } else if constexpr (std::is_same_v<T, GREATER>) {
                if (neg) return make(MAXFAIL{x.count, x.role, r[0]});
                return equal(r[0], x.f) ? f : make(GREATER{x.count, x.role, r[0]});
              } else if constexpr (std::is_same_v<T, MAXFAIL>) {
                if (neg) return make(GREATER{x.count, x.role, r[0]});
                return equal(r[0], x.f) ? f : make(MAXFAIL{x.count, x.role, r[0]});
              } else if constexpr (binary_alt<T>) {
                if (!neg) {
                  if (r[0] == x.left && r[1] == x.right) return f;
                  return make(T{r[0], r[1]});
                }
                if constexpr (std::is_same_v<T, OR>) return make(AND{r[0], r[1]});
                else if constexpr (std::is_same_v<T, AND>) return make(OR{r[0], r[1]});
                else if constexpr (std::is_same_v<T, NORM>) return make(NORMNEG{r[0], r[1]});
                else if constexpr (std::is_same_v<T, NORMNEG>) return make(NORM{r[0], r[1]});
                else if constexpr (std::is_same_v<T, CHOICE>) return make(CHOICE{r[0], r[1]});
                else throw CoAlgException("impossible");
              } else if constexpr (unary_alt<T>) {
                if (!neg) {
                  // Rebuilt only when the operand changed.
                  if (r[0] == x.f) return f;
                  T copy = x;
                  copy.f = r[0];
                  return make(std::move(copy));
                }
                if constexpr (std::is_same_v<T, AT>) return make(AT{x.nominal, r[0]});
                else if constexpr (std::is_same_v<T, EX>) return make(AX{x.role, r[0]});
                else if constexpr (std::is_same_v<T, AX>) return make(EX{x.role, r[0]});
                else if constexpr (std::is_same_v<T, ENFORCES>) return make(ALLOWS{x.agents, r[0]});
                else if constexpr (std::is_same_v<T, ALLOWS>) return make(ENFORCES{x.agents, r[0]});
                else if constexpr (std::is_same_v<T, PROBMIN>) return make(PROBFAILBELOW{x.p, r[0]});
                else if constexpr (std::is_same_v<T, PROBFAILBELOW>) return make(PROBMIN{x.p, r[0]});
                else if constexpr (std::is_same_v<T, O>) return make(O{r[0]});
                else if constexpr (std::is_same_v<T, FUSION>) return make(FUSION{x.first, r[0]});
                else if constexpr (std::is_same_v<T, MU>) return make(NU{x.variable, r[0]});
                else if constexpr (std::is_same_v<T, NU>) return make(MU{x.variable, r[0]});
                else throw CoAlgException("impossible");
              } else {
                throw CoAlgException("impossible");
              }
            },
            static_cast<const formula_variant&>(*f));
      });
}

} // namespace

formula nnf(const formula& f) { return nnf_of(f, false); }
formula nnfNeg(const formula& f) { return nnf_of(f, true); }

formula simplify(const formula& root) {
  using E = expansion<formula, none, formula>;
  return walk<formula>(
      root, none{},
      [](const formula& f, none, E& e) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (is_one_of<T, TRUE, FALSE, AP, VAR, CONST, CONSTNEG>) {
                e.done(f);
              } else if constexpr (std::is_same_v<T, NOT>) {
                if (!as<AP>(x.f) && !as<VAR>(x.f)) refuse("Formula is not in negation normal form.");
                e.done(f);
              } else if constexpr (is_one_of<T, EQU, IMP>) {
                refuse("Formula is not in negation normal form.");
              } else if constexpr (is_ctl_alt<T>) {
                refuse("nnf: CTL should have been removed at this point");
              } else if constexpr (std::is_same_v<T, MIN>) {
                if (x.count == 0) e.done(const_true());
                else e.kid(x.f, none{});
              } else if constexpr (binary_alt<T>) {
                e.kid(x.left, none{}), e.kid(x.right, none{});
              } else {
                e.kid(x.f, none{});
              }
            },
            static_cast<const formula_variant&>(*f));
      },
      [](const formula& f, none, std::span<formula> r) -> formula {
        return std::visit(
            [&](const auto& x) -> formula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (binary_alt<T>) {
                const formula& a = r[0];
                const formula& b = r[1];
                auto rebuilt = [&] { return (a == x.left && b == x.right) ? f : make(T{a, b}); };
                if constexpr (std::is_same_v<T, OR>) {
                  if (is_true(a) || is_true(b)) return const_true();
                  if (is_false(a)) return b;
                  if (is_false(b)) return a;
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, AND>) {
                  if (is_false(a) || is_false(b)) return const_false();
                  if (is_true(a)) return b;
                  if (is_true(b)) return a;
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, NORM>) {
                  if (is_true(b)) return const_true();
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, NORMNEG>) {
                  if (is_false(b)) return const_false();
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, CHOICE>) {
                  if (is_true(a) && is_true(b)) return const_true();
                  if (is_false(a) && is_false(b)) return const_false();
                  return rebuilt();
                } else {
                  throw CoAlgException("impossible");
                }
              } else if constexpr (unary_alt<T>) {
                const formula& g = r[0];
                auto rebuilt = [&] {
                  if (g == x.f) return f;
                  T copy = x;
                  copy.f = g;
                  return make(std::move(copy));
                };
                if constexpr (std::is_same_v<T, AT>) {
                  if (is_true(g) || is_false(g) || as<AT>(g)) return g;
                  if (const AP* p = as<AP>(g); p && p->name == x.nominal) return const_true();
                  if (const NOT* n = as<NOT>(g))
                    if (const AP* p = as<AP>(n->f); p && p->name == x.nominal) return const_false();
                  return rebuilt();
                } else if constexpr (std::is_same_v<T, EX>) {
                  return is_false(g) ? const_false() : rebuilt();
                } else if constexpr (std::is_same_v<T, AX>) {
                  return is_true(g) ? const_true() : rebuilt();
                } else if constexpr (is_one_of<T, ENFORCES, ALLOWS, O, FUSION>) {
                  return (is_true(g) || is_false(g)) ? g : rebuilt();
                } else if constexpr (std::is_same_v<T, MIN>) {
                  return is_false(g) ? const_false() : rebuilt();
                } else if constexpr (std::is_same_v<T, MAX>) {
                  return is_false(g) ? const_true() : rebuilt();
                } else if constexpr (is_one_of<T, MU, NU>) {
                  return is_true(g) ? const_true() : rebuilt();
                } else {
                  return rebuilt();  // GREATER, MAXFAIL, PROBMIN, PROBFAILBELOW
                }
              } else {
                throw CoAlgException("impossible");
              }
            },
            static_cast<const formula_variant&>(*f));
      });
}

// ---------------------------------------------------------------------------
// Checks

namespace {

const std::string kind_mu = "\xCE\xBC";
const std::string kind_nu = "\xCE\xBD";
const std::string kind_none = "none";

// Visits the operands of every node except the fixpoint leaves; refuses CTL.
template <class E>
void check_operands(const formula_node& x, const char* ctl_message, E& e) {
  if (is_ctl(x)) refuse(ctl_message);
  auto [a, b] = operands(x);
  if (a) e.kid(*a, none{});
  if (b) e.kid(*b, none{});
}

} // namespace

altfree_result verifyMuAltFree(const formula& f) {
  using E = expansion<formula, none, altfree_result>;
  return walk<altfree_result>(
      f, none{},
      [](const formula& x, none, E& e) {
        if (const VAR* v = as<VAR>(x)) {
          e.done(altfree_result{kind_none, {v->name}});
          return;
        }
        if (!operands(*x).first && !is_ctl(*x)) {
          e.done(altfree_result{kind_none, {}});
          return;
        }
        check_operands(*x, "verifyMuAltFree: CTL should have been removed at this point", e);
      },
      [](const formula& x, none, std::span<altfree_result> r) -> altfree_result {
        auto fix = [&](const std::string& var, const std::string& own, const std::string& other) {
          if (r[0].kind == other) refuse("formula not alternation-free");
          std::vector<std::string> rest;
          for (auto& n : r[0].free)
            if (n != var) rest.push_back(std::move(n));
          if (rest.empty()) return altfree_result{kind_none, {}};
          return altfree_result{own, std::move(rest)};
        };
        if (const MU* m = as<MU>(x)) return fix(m->variable, kind_mu, kind_nu);
        if (const NU* n = as<NU>(x)) return fix(n->variable, kind_nu, kind_mu);
        if (r.size() == 1) return std::move(r[0]);
        const std::string& kl = r[0].kind;
        const std::string& kr = r[1].kind;
        if ((kl == kind_mu && kr == kind_nu) || (kl == kind_nu && kr == kind_mu))
          refuse("formula not alternation-free");
        altfree_result out{kl == kind_none ? kr : kl, std::move(r[0].free)};
        out.free.insert(out.free.end(), r[1].free.begin(), r[1].free.end());
        return out;
      });
}

std::vector<std::string> verifyMuAconjunctiveInternal(const formula& f, const std::vector<std::string>& active) {
  using set = std::vector<std::string>;  // sorted, no duplicates
  using E = expansion<formula, none, set>;
  // Per variable name, whether its innermost binder is an active least fixpoint.
  std::map<std::string, std::vector<bool>> scope;
  for (const auto& a : active) scope[a].push_back(true);
  auto is_active = [&](const std::string& x) {
    auto it = scope.find(x);
    return it != scope.end() && !it->second.empty() && it->second.back();
  };
  auto unite = [](set a, const set& b) {
    set out;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
  };
  return walk<set>(
      f, none{},
      [&](const formula& x, none, E& e) {
        if (const VAR* v = as<VAR>(x)) {
          e.done(is_active(v->name) ? set{v->name} : set{});
          return;
        }
        if (!operands(*x).first && !is_ctl(*x)) {
          e.done(set{});
          return;
        }
        if (const MU* m = as<MU>(x)) scope[m->variable].push_back(true);
        if (const NU* n = as<NU>(x)) scope[n->variable].push_back(false);
        check_operands(*x, "verifyMuAconjunctiveInternal: CTL should have been removed at this point", e);
      },
      [&](const formula& x, none, std::span<set> r) -> set {
        if (const MU* m = as<MU>(x)) {
          scope[m->variable].pop_back();
          set out;
          for (auto& n : r[0])
            if (n != m->variable) out.push_back(std::move(n));
          return out;
        }
        if (const NU* n = as<NU>(x)) {
          scope[n->variable].pop_back();
          return std::move(r[0]);
        }
        if (r.size() == 1) return std::move(r[0]);
        if (as<AND>(x) && !r[0].empty() && !r[1].empty()) throw NotAconjunctive();
        return unite(std::move(r[0]), r[1]);
      });
}

bool isMuAconjunctive(const formula& f) {
  try {
    verifyMuAconjunctiveInternal(f, {});
    return true;
  } catch (const NotAconjunctive&) {
    return false;
  }
}

void verifyMuMonotone(const std::vector<std::pair<std::string, int>>& bindings, const formula& f) {
  using E = expansion<formula, none, none>;
  // Per variable name, the negation depth its binding starts from; a
  // variable is monotone when the negations between it and its binder are
  // even in number.
  std::map<std::string, std::vector<std::int64_t>> scope;
  std::int64_t depth = 0;
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) scope[it->first].push_back(-std::int64_t{it->second});
  walk<none>(
      f, none{},
      [&](const formula& x, none, E& e) {
        if (const VAR* v = as<VAR>(x)) {
          auto s = scope.find(v->name);
          if (s == scope.end() || s->second.empty())
            refuse("verifyMuMonotone: variable " + v->name + " is not bound");
          if ((static_cast<std::uint64_t>(depth) - static_cast<std::uint64_t>(s->second.back())) % 2 != 0)
            refuse("formula not monotone");
          e.done(none{});
          return;
        }
        if (!operands(*x).first && !is_ctl(*x)) {
          e.done(none{});
          return;
        }
        if (as<NOT>(x)) ++depth;
        if (const MU* m = as<MU>(x)) scope[m->variable].push_back(depth);
        if (const NU* n = as<NU>(x)) scope[n->variable].push_back(depth);
        check_operands(*x, "verifyMuMonotone: CTL should have been removed at this point", e);
      },
      [&](const formula& x, none, std::span<none>) {
        if (as<NOT>(x)) --depth;
        if (const MU* m = as<MU>(x)) scope[m->variable].pop_back();
        if (const NU* n = as<NU>(x)) scope[n->variable].pop_back();
        return none{};
      });
}

void verifyMuGuarded(const std::vector<std::string>& unguarded, const formula& f) {
  // The context is the current guard epoch: a modality starts a new one, and
  // a variable is unguarded when its innermost binder lies in the current one.
  using E = expansion<formula, std::int64_t, none>;
  std::map<std::string, std::vector<std::int64_t>> scope;
  for (auto it = unguarded.rbegin(); it != unguarded.rend(); ++it) scope[*it].push_back(0);
  std::int64_t epochs = 0;
  walk<none>(
      f, std::int64_t{0},
      [&](const formula& x, std::int64_t epoch, E& e) {
        std::visit(
            [&](const auto& alt) {
              using T = std::decay_t<decltype(alt)>;
              if constexpr (std::is_same_v<T, VAR>) {
                auto s = scope.find(alt.name);
                if (s != scope.end() && !s->second.empty() && s->second.back() == epoch)
                  refuse("formula not guarded");
                e.done(none{});
              } else if constexpr (is_ctl_alt<T>) {
                refuse("verifyMuGuarded: CTL should have been removed at this point");
              } else if constexpr (is_one_of<T, MU, NU>) {
                scope[alt.variable].push_back(epoch);
                e.kid(alt.f, epoch);
              } else if constexpr (is_one_of<T, NOT, AT, FUSION>) {
                e.kid(alt.f, epoch);
              } else if constexpr (binary_alt<T>) {
                e.kid(alt.left, epoch), e.kid(alt.right, epoch);
              } else if constexpr (unary_alt<T>) {
                e.kid(alt.f, ++epochs);  // a modality guards everything below it
              } else {
                e.done(none{});
              }
            },
            static_cast<const formula_variant&>(*x));
      },
      [&](const formula& x, std::int64_t, std::span<none>) {
        if (const MU* m = as<MU>(x)) scope[m->variable].pop_back();
        if (const NU* n = as<NU>(x)) scope[n->variable].pop_back();
        return none{};
      });
}

void verifyFormula(const formula& f) {
  if (!isMuAconjunctive(f)) refuse("Formula not aconjunctive");
  verifyMuMonotone({}, f);
  verifyMuGuarded({}, f);
}

// ---------------------------------------------------------------------------
// Hash-consed formulas

namespace {

template <class T>
concept hc_unary = requires(T t) { t.f; };
template <class T>
concept hc_binary = requires(T t) {
  t.left;
  t.right;
};

std::uint64_t h(const std::string& s) { return std::hash<std::string>{}(s); }
std::uint64_t h(bool b) { return b ? 1 : 0; }
std::uint64_t h(const std::vector<int>& agents) {
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (int a : agents) x = (x ^ static_cast<std::uint32_t>(a)) * 0x100000001b3ULL;
  return x;
}
std::uint64_t k(hcFormula f) {
  if (!f) throw std::invalid_argument("CoAlgFormula.hashcons: missing operand");
  return static_cast<std::uint64_t>(f->hkey);
}

} // namespace

bool equal_hcFormula_node(const hcFormula_node& a, const hcFormula_node& b) {
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(static_cast<const hcFormula_variant&>(b));
        if (!same_data(x, y)) return false;
        if constexpr (hc_unary<T>) return x.f == y.f;
        else if constexpr (hc_binary<T>) return x.left == y.left && x.right == y.right;
        else return true;
      },
      static_cast<const hcFormula_variant&>(a));
}

std::int64_t hash_hcFormula_node(const hcFormula_node& n) {
  const std::uint64_t m = 23;
  const std::uint64_t v = std::visit(
      overloaded{
          [](const HCTRUE&) -> std::uint64_t { return 0; },
          [](const HCFALSE&) -> std::uint64_t { return 1; },
          [&](const HCAP& x) { return m * h(x.name) + 1; },
          [&](const HCNOT& x) { return m * h(x.name) + 1; },
          [&](const HCVAR& x) { return m * h(x.name) + 1; },
          [&](const HCAT& x) { return m * (m * h(x.nominal) + k(x.f)) + 2; },
          [&](const HCEX& x) { return m * (m * h(x.role) + k(x.f)) + 3; },
          [&](const HCAX& x) { return m * (m * h(x.role) + k(x.f)) + 4; },
          [&](const HCOR& x) { return m * (m * k(x.left) + k(x.right)) + 5; },
          [&](const HCAND& x) { return m * (m * k(x.left) + k(x.right)) + 6; },
          [&](const HCGREATER& x) {
            return m * (m * (m * h(x.role) + static_cast<std::uint64_t>(x.count)) + k(x.f)) + 7;
          },
          [&](const HCMAXFAIL& x) {
            return m * (m * (m * h(x.role) + static_cast<std::uint64_t>(x.count)) + k(x.f)) + 8;
          },
          [&](const HCPROBMIN& x) {
            return m * (m * (m * static_cast<std::uint64_t>(x.p.nominator) +
                             static_cast<std::uint64_t>(x.p.denominator)) +
                        k(x.f)) +
                   9;
          },
          [&](const HCPROBFAILBELOW& x) {
            return m * (m * (m * static_cast<std::uint64_t>(x.p.nominator) +
                             static_cast<std::uint64_t>(x.p.denominator)) +
                        k(x.f)) +
                   10;
          },
          [&](const HCCHOICE& x) { return m * (m * k(x.left) + k(x.right)) + 11; },
          [&](const HCFUSION& x) { return m * (m * h(x.first) + k(x.f)) + 13; },
          [&](const HCENFORCES& x) { return m * (m * h(x.agents) + k(x.f)) + 14; },
          [&](const HCALLOWS& x) { return m * (m * h(x.agents) + k(x.f)) + 15; },
          [&](const HCCONST& x) { return h(x.name) + 16; },
          [&](const HCCONSTNEG& x) { return h(x.name) + 17; },
          [&](const HCNORM& x) { return m * (m * k(x.left) + k(x.right)) + 18; },
          [&](const HCNORMNEG& x) { return m * (m * k(x.left) + k(x.right)) + 19; },
          [&](const HCO& x) { return m * k(x.f) + 20; },
          [&](const HCMU& x) { return m * (m * h(x.variable) + k(x.f)) + 21; },
          [&](const HCNU& x) { return m * (m * h(x.variable) + k(x.f)) + 22; },
      },
      static_cast<const hcFormula_variant&>(n));
  return static_cast<std::int64_t>(v);
}

formula toFml_hcFormula_node(const hcFormula_node& n) {
  return std::visit(
      overloaded{
          [](const HCTRUE&) { return const_true(); },
          [](const HCFALSE&) { return const_false(); },
          [](const HCAP& x) { return make(AP{x.name}); },
          [](const HCNOT& x) { return const_not(make(AP{x.name})); },
          [](const HCAT& x) { return make(AT{x.nominal, x.f->fml}); },
          [](const HCOR& x) { return make(OR{x.left->fml, x.right->fml}); },
          [](const HCAND& x) { return make(AND{x.left->fml, x.right->fml}); },
          [](const HCEX& x) { return make(EX{x.role, x.f->fml}); },
          [](const HCAX& x) { return make(AX{x.role, x.f->fml}); },
          [](const HCENFORCES& x) { return make(ENFORCES{x.agents, x.f->fml}); },
          [](const HCALLOWS& x) { return make(ALLOWS{x.agents, x.f->fml}); },
          [](const HCGREATER& x) { return make(GREATER{x.count, x.role, x.f->fml}); },
          [](const HCMAXFAIL& x) { return make(MAXFAIL{x.count, x.role, x.f->fml}); },
          [](const HCPROBMIN& x) { return make(PROBMIN{x.p, x.f->fml}); },
          [](const HCPROBFAILBELOW& x) { return make(PROBFAILBELOW{x.p, x.f->fml}); },
          [](const HCCONST& x) { return make(CONST{x.name}); },
          [](const HCCONSTNEG& x) { return make(CONSTNEG{x.name}); },
          [](const HCO& x) { return make(O{x.f->fml}); },
          [](const HCNORM& x) { return make(NORM{x.left->fml, x.right->fml}); },
          [](const HCNORMNEG& x) { return make(NORMNEG{x.left->fml, x.right->fml}); },
          [](const HCCHOICE& x) { return make(CHOICE{x.left->fml, x.right->fml}); },
          [](const HCFUSION& x) { return make(FUSION{x.first, x.f->fml}); },
          [](const HCMU& x) { return make(MU{x.variable, x.f->fml}); },
          [](const HCNU& x) { return make(NU{x.variable, x.f->fml}); },
          [](const HCVAR& x) { return make(VAR{x.name}); },
      },
      static_cast<const hcFormula_variant&>(n));
}

hcFormula_node negNde_hcFormula_node(const hcFormula_node& n) {
  return std::visit(
      overloaded{
          [](const HCTRUE&) -> hcFormula_node { return HCFALSE{}; },
          [](const HCFALSE&) -> hcFormula_node { return HCTRUE{}; },
          [](const HCAP& x) -> hcFormula_node { return HCNOT{x.name}; },
          [](const HCNOT& x) -> hcFormula_node { return HCAP{x.name}; },
          [](const HCAT& x) -> hcFormula_node { return HCAT{x.nominal, x.f->neg}; },
          [](const HCOR& x) -> hcFormula_node { return HCAND{x.left->neg, x.right->neg}; },
          [](const HCAND& x) -> hcFormula_node { return HCOR{x.left->neg, x.right->neg}; },
          [](const HCEX& x) -> hcFormula_node { return HCAX{x.role, x.f->neg}; },
          [](const HCAX& x) -> hcFormula_node { return HCEX{x.role, x.f->neg}; },
          [](const HCENFORCES& x) -> hcFormula_node { return HCALLOWS{x.agents, x.f->neg}; },
          [](const HCALLOWS& x) -> hcFormula_node { return HCENFORCES{x.agents, x.f->neg}; },
          [](const HCGREATER& x) -> hcFormula_node { return HCMAXFAIL{x.count, x.role, x.f->neg}; },
          [](const HCMAXFAIL& x) -> hcFormula_node { return HCGREATER{x.count, x.role, x.f->neg}; },
          [](const HCPROBMIN& x) -> hcFormula_node { return HCPROBFAILBELOW{x.p, x.f->neg}; },
          [](const HCPROBFAILBELOW& x) -> hcFormula_node { return HCPROBMIN{x.p, x.f->neg}; },
          [](const HCCONST& x) -> hcFormula_node { return HCCONSTNEG{x.name}; },
          [](const HCCONSTNEG& x) -> hcFormula_node { return HCCONST{x.name}; },
          [](const HCO& x) -> hcFormula_node { return HCO{x.f->neg}; },
          [](const HCNORM& x) -> hcFormula_node { return HCNORMNEG{x.left->neg, x.right->neg}; },
          [](const HCNORMNEG& x) -> hcFormula_node { return HCNORM{x.left->neg, x.right->neg}; },
          [](const HCCHOICE& x) -> hcFormula_node { return HCCHOICE{x.left->neg, x.right->neg}; },
          [](const HCFUSION& x) -> hcFormula_node { return HCFUSION{x.first, x.f->neg}; },
          [](const HCMU& x) -> hcFormula_node { return HCNU{x.variable, x.f->neg}; },
          [](const HCNU& x) -> hcFormula_node { return HCMU{x.variable, x.f->neg}; },
          [](const HCVAR& x) -> hcFormula_node { return HCVAR{x.name}; },
      },
      static_cast<const hcFormula_variant&>(n));
}

hcFormula hc_formula(HcFormula& table, const formula& root) {
  using E = expansion<formula, none, hcFormula>;
  return walk<hcFormula>(
      root, none{},
      [&](const formula& f, none, E& e) {
        std::visit(
            [&](const auto& x) {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, TRUE>) e.done(table.hashcons(HCTRUE{}));
              else if constexpr (std::is_same_v<T, FALSE>) e.done(table.hashcons(HCFALSE{}));
              else if constexpr (std::is_same_v<T, AP>) e.done(table.hashcons(HCAP{x.name}));
              else if constexpr (std::is_same_v<T, VAR>) e.done(table.hashcons(HCVAR{x.name}));
              else if constexpr (std::is_same_v<T, CONST>) e.done(table.hashcons(HCCONST{x.name}));
              else if constexpr (std::is_same_v<T, CONSTNEG>) e.done(table.hashcons(HCCONSTNEG{x.name}));
              else if constexpr (std::is_same_v<T, NOT>) {
                const AP* p = as<AP>(x.f);
                if (!p) refuse("Formula is not in negation normal form.");
                e.done(table.hashcons(HCNOT{p->name}));
              } else if constexpr (is_one_of<T, EQU, IMP, MIN, MAX>) {
                refuse("Formula is not in negation normal form.");
              } else if constexpr (is_ctl_alt<T>) {
                refuse("nnf: CTL should have been removed at this point");
              } else if constexpr (binary_alt<T>) {
                e.kid(x.left, none{}), e.kid(x.right, none{});
              } else {
                e.kid(x.f, none{});
              }
            },
            static_cast<const formula_variant&>(*f));
      },
      [&](const formula& f, none, std::span<hcFormula> r) -> hcFormula {
        return std::visit(
            [&](const auto& x) -> hcFormula {
              using T = std::decay_t<decltype(x)>;
              if constexpr (std::is_same_v<T, AT>) return table.hashcons(HCAT{x.nominal, r[0]});
              else if constexpr (std::is_same_v<T, OR>) return table.hashcons(HCOR{r[0], r[1]});
              else if constexpr (std::is_same_v<T, AND>) return table.hashcons(HCAND{r[0], r[1]});
              else if constexpr (std::is_same_v<T, EX>) return table.hashcons(HCEX{x.role, r[0]});
              else if constexpr (std::is_same_v<T, AX>) return table.hashcons(HCAX{x.role, r[0]});
              else if constexpr (std::is_same_v<T, ENFORCES>) return table.hashcons(HCENFORCES{x.agents, r[0]});
              else if constexpr (std::is_same_v<T, ALLOWS>) return table.hashcons(HCALLOWS{x.agents, r[0]});
              else if constexpr (std::is_same_v<T, GREATER>) return table.hashcons(HCGREATER{x.count, x.role, r[0]});
              else if constexpr (std::is_same_v<T, MAXFAIL>) return table.hashcons(HCMAXFAIL{x.count, x.role, r[0]});
              else if constexpr (std::is_same_v<T, PROBMIN>) return table.hashcons(HCPROBMIN{x.p, r[0]});
              else if constexpr (std::is_same_v<T, PROBFAILBELOW>) return table.hashcons(HCPROBFAILBELOW{x.p, r[0]});
              else if constexpr (std::is_same_v<T, O>) return table.hashcons(HCO{r[0]});
              else if constexpr (std::is_same_v<T, NORM>) return table.hashcons(HCNORM{r[0], r[1]});
              else if constexpr (std::is_same_v<T, NORMNEG>) return table.hashcons(HCNORMNEG{r[0], r[1]});
              else if constexpr (std::is_same_v<T, CHOICE>) return table.hashcons(HCCHOICE{r[0], r[1]});
              else if constexpr (std::is_same_v<T, FUSION>) return table.hashcons(HCFUSION{x.first, r[0]});
              else if constexpr (std::is_same_v<T, MU>) return table.hashcons(HCMU{x.variable, r[0]});
              else if constexpr (std::is_same_v<T, NU>) return table.hashcons(HCNU{x.variable, r[0]});
              else throw CoAlgException("impossible");
            },
            static_cast<const formula_variant&>(*f));
      });
}

namespace {

std::pair<hcFormula, hcFormula> hc_operands(hcFormula g) {
  return std::visit(
      [](const auto& x) -> std::pair<hcFormula, hcFormula> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (hc_unary<T>) return {x.f, nullptr};
        else if constexpr (hc_binary<T>) return {x.left, x.right};
        else return {nullptr, nullptr};
      },
      static_cast<const hcFormula_variant&>(g->node));
}

const std::string* hc_binder(hcFormula g) {
  if (const auto* m = std::get_if<HCMU>(&g->node)) return &m->variable;
  if (const auto* n = std::get_if<HCNU>(&g->node)) return &n->variable;
  return nullptr;
}

bool hc_is_var(hcFormula g, const std::string& x) {
  const auto* v = std::get_if<HCVAR>(&g->node);
  return v && v->name == x;
}

} // namespace

hcFormula hc_replace(HcFormula& table, const std::string& x, hcFormula f, hcFormula root) {
  using E = expansion<hcFormula, none, hcFormula>;
  return walk<hcFormula>(
      root, none{},
      [&](hcFormula g, none, E& e) {
        if (hc_is_var(g, x)) {
          e.done(f);
          return;
        }
        if (const std::string* b = hc_binder(g); b && *b == x) {
          e.done(g);
          return;
        }
        auto [a, b] = hc_operands(g);
        if (!a) {
          e.done(g);
          return;
        }
        e.kid(a, none{});
        if (b) e.kid(b, none{});
      },
      [&](hcFormula g, none, std::span<hcFormula> r) -> hcFormula {
        auto [a, b] = hc_operands(g);
        if (r[0] == a && (!b || r[1] == b)) return g;
        hcFormula_node copy = g->node;
        std::visit(
            [&](auto& y) {
              using T = std::decay_t<decltype(y)>;
              if constexpr (hc_unary<T>) y.f = r[0];
              if constexpr (hc_binary<T>) {
                y.left = r[0];
                y.right = r[1];
              }
            },
            static_cast<hcFormula_variant&>(copy));
        return table.hashcons(copy);
      });
}

bool hc_freeIn(const std::string& x, hcFormula g) {
  std::vector<hcFormula> todo{g};
  while (!todo.empty()) {
    hcFormula y = todo.back();
    todo.pop_back();
    if (hc_is_var(y, x)) return true;
    auto [a, b] = hc_operands(y);
    if (b) todo.push_back(b);
    if (a) todo.push_back(a);
  }
  return false;
}

bool hc_freeIn2(const std::string& x, hcFormula g) {
  if (const std::string* b = hc_binder(g); b && *b == x) return false;
  if (hc_is_var(g, x)) return true;
  auto [a, b] = hc_operands(g);
  return (a && hc_freeIn(x, a)) || (b && hc_freeIn(x, b));
}

// ---------------------------------------------------------------------------
// Parser of the other reasoner's syntax

const std::vector<std::string>& keywords() {
  static const std::vector<std::string> list{
      ":",  ";",  "|-",  "(",     ")",     "=>",    "<=>",   "|",  "&",  "~",  "@",  "True", "False",
      "true", "false", "<",  ">",  "[",  "]",  "{<=",  "{>=",  "}",  "+",  "[pi1]", "[pi2]", "[{",
      "}]", "<{", "}>", ",", "/", "{<", "=", "=o", "O", "\xCE\xBC", "\xC2\xB5", "\xCE\xBD", ".", "AX",
      "EX", "AF", "EF", "AG", "EG", "A", "E", "U", "R", "B"};
  return list;
}

namespace {

const AltGenlex::lexer& library_lexer() {
  static const AltGenlex::lexer lex = AltGenlex::make_lexer(keywords());
  return lex;
}

std::exception_ptr mk_exn(const std::string& text) { return std::make_exception_ptr(CoAlgException(text)); }

using AltGenlex::Ident;
using AltGenlex::Int;
using AltGenlex::Kwd;
using AltGenlex::token;
using AltGenlex::token_stream;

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

  formula parse_formula() {
    stack_.push_back(frame(0));
    formula ret;
    while (!stack_.empty()) {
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

  [[noreturn]] void fail(const std::optional<token>& t, const std::string& message) {
    AltGenlex::printError(mk_exn, t, &ts_, message);
  }

private:
  static constexpr int rest_level = 5;

  enum class rest_kind { none, not_, at, ex, ax, allows, enforces, min, probmin, max, probfail, o, fusion, mu, nu,
                         ax0, ex0, af, ef, ag, eg, path, paren };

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
    const token* t = ts_.peek();
    if (t && std::holds_alternative<Ident>(*t)) {
      b.name = std::get<Ident>(*t).text;
      ts_.junk();
    } else if (is_kwd(t, closing)) {
    } else if (is_kwd(t, "/")) {
      ts_.junk();
      token d = ts_.next();
      const Int* i = std::get_if<Int>(&d);
      if (!i || i->value <= 0) fail(d, "<positive number> (the denominator) expected: ");
      b.denominator = i->value;
    } else {
      fail(std::nullopt, "role name or " + dq + closing + dq + " expected: ");
    }
    if (b.denominator != 0 && b.n > b.denominator)
      fail(std::nullopt, "Nominator must not be larger than the denominator (nominator=" + std::to_string(b.n) +
                             " but denominator=" + std::to_string(b.denominator) + ") at: ");
    token c = ts_.next();
    if (!is_kwd(&c, closing)) fail(c, dq + closing + dq + " expected: ");
    return b;
  }

  std::vector<int> agentlist(const std::string& closing) {
    std::vector<int> out;
    for (;;) {
      token t = ts_.next();
      if (const Int* i = std::get_if<Int>(&t)) {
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
      ret = make(PROBFAILBELOW{rational_of_int(fr.count, fr.denominator), make(NOT{f})});
      break;
    case rest_kind::o: ret = make(O{f}); break;
    case rest_kind::fusion: ret = make(FUSION{fr.flag, f}); break;
    case rest_kind::mu:
    case rest_kind::nu: {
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
        if (is_kwd(&t, ")")) break;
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
      auto it = scope_.find(id->text);
      ret = it != scope_.end() ? make(VAR{it->second.back()}) : make(AP{id->text});
      stack_.pop_back();
      return;
    }
    const Kwd* kw = std::get_if<Kwd>(&t);
    const std::string k = kw ? kw->text : std::string();
    if (k == "True" || k == "False") {
      ret = k == "True" ? const_true() : const_false();
      stack_.pop_back();
    } else if (k == "true" || k == "false") {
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
  token_stream ts = library_lexer()(text);
  parser p(ts);
  try {
    R r = run(p);
    if (ts.peek()) p.fail(std::nullopt, "EOS expected: ");
    return r;
  } catch (const AltGenlex::Failure&) {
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

void startup() { (void)library_lexer(); }

} // namespace CoAlgFormula
