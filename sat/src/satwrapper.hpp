// The SAT solver interface: abstract solver instances over integer literals,
// abstract back-end factories, the outcome of a solve, and satWrapper, which
// states a problem over the caller's own variables and adds ready-made
// encodings (cardinality, arithmetic, arbitrary formulas).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Satwrapper {

// ---------------------------------------------------------------------------
// Outcome of a solve

struct Unsatisfiable {
  bool operator==(const Unsatisfiable&) const = default;
};
struct Satisfiable {
  bool operator==(const Satisfiable&) const = default;
};
struct SolveFailure {
  std::string message;
  bool operator==(const SolveFailure&) const = default;
};
using solve_result = std::variant<Unsatisfiable, Satisfiable, SolveFailure>;

// "Unsatisfiable", "Satisfiable" or "SolveFailure: " followed by the message.
std::string format_solve_result(const solve_result& r);

// ---------------------------------------------------------------------------
// Solver instances and back ends

// One solver instance. A variable is a number v >= 1 handed out by
// add_variable; a literal is v or -v, never 0.
class satSolver {
public:
  virtual ~satSolver() = default;
  // End of use; the instance is released by its owner.
  virtual void dispose() = 0;
  // 1, 2, 3, ... in order of the calls.
  virtual int add_variable() = 0;
  virtual void add_clause(std::span<const int> lits) = 0;
  virtual solve_result solve() = 0;
  // The listed literals hold for this solve only.
  virtual solve_result solve_with_assumptions(std::span<const int> lits) = 0;
  // The variable's value in the model of the last satisfiable solve.
  virtual bool get_assignment(int v) = 0;
  // Optional for a back end.
  virtual void print_dimacs(std::ostream& out) = 0;
  // Prepares for more clauses after a solve; nothing to do by default.
  virtual void incremental_reset() {}
};

// Describes one SAT back end; identifier() is its registry key.
class satSolverFactory {
public:
  virtual ~satSolverFactory() = default;
  virtual std::string description() const = 0;
  virtual std::string identifier() const = 0;
  virtual std::string short_identifier() const = 0;
  virtual std::string copyright() const = 0;
  virtual std::string url() const = 0;
  virtual std::unique_ptr<satSolver> new_instance() const = 0;
};

// ---------------------------------------------------------------------------
// Literals and formulas over user variables

template <class V>
struct Positive {
  V var;
};
template <class V>
struct Negative {
  V var;
};
template <class V>
using sat_literal = std::variant<Positive<V>, Negative<V>>;

template <class V>
sat_literal<V> positive(V v) {
  return Positive<V>{std::move(v)};
}
template <class V>
sat_literal<V> negative(V v) {
  return Negative<V>{std::move(v)};
}

template <class V>
class sat_formula;
template <class V>
using sat_formula_ref = std::shared_ptr<const sat_formula<V>>;

// A propositional formula over user variables. Equal subtrees are encoded
// once per occurrence. Deep trees are released without recursion.
template <class V>
class sat_formula {
public:
  struct Conjunction {
    std::vector<sat_formula_ref<V>> items;
  };
  struct Disjunction {
    std::vector<sat_formula_ref<V>> items;
  };
  struct Equivalence {
    sat_formula_ref<V> left, right;
  };
  struct Negation {
    sat_formula_ref<V> sub;
  };
  struct Atom {
    V var;
  };
  using node_type = std::variant<Conjunction, Disjunction, Equivalence, Negation, Atom>;

  explicit sat_formula(node_type n) : node_(std::move(n)) {}
  sat_formula(const sat_formula&) = delete;
  sat_formula& operator=(const sat_formula&) = delete;
  ~sat_formula() {
    std::vector<sat_formula_ref<V>> pending;
    take_children(node_, pending);
    while (!pending.empty()) {
      sat_formula_ref<V> f = std::move(pending.back());
      pending.pop_back();
      // The last owner empties the node before it goes, so its own
      // destructor finds nothing to descend into.
      if (f && f.use_count() == 1) take_children(f->node_, pending);
    }
  }

  const node_type& node() const { return node_; }

private:
  static void take_children(node_type& n, std::vector<sat_formula_ref<V>>& out) {
    if (auto* c = std::get_if<Conjunction>(&n)) {
      for (auto& x : c->items) out.push_back(std::move(x));
      c->items.clear();
    } else if (auto* d = std::get_if<Disjunction>(&n)) {
      for (auto& x : d->items) out.push_back(std::move(x));
      d->items.clear();
    } else if (auto* e = std::get_if<Equivalence>(&n)) {
      out.push_back(std::move(e->left));
      out.push_back(std::move(e->right));
    } else if (auto* g = std::get_if<Negation>(&n)) {
      out.push_back(std::move(g->sub));
    }
  }

  // Mutable only so that the destructor can detach the children of nodes it
  // owns last; a formula never changes while it is shared.
  mutable node_type node_;
};

template <class V>
sat_formula_ref<V> sf_and(std::vector<sat_formula_ref<V>> items) {
  return std::make_shared<const sat_formula<V>>(typename sat_formula<V>::Conjunction{std::move(items)});
}
template <class V>
sat_formula_ref<V> sf_or(std::vector<sat_formula_ref<V>> items) {
  return std::make_shared<const sat_formula<V>>(typename sat_formula<V>::Disjunction{std::move(items)});
}
template <class V>
sat_formula_ref<V> sf_equiv(sat_formula_ref<V> left, sat_formula_ref<V> right) {
  return std::make_shared<const sat_formula<V>>(
      typename sat_formula<V>::Equivalence{std::move(left), std::move(right)});
}
template <class V>
sat_formula_ref<V> sf_not(sat_formula_ref<V> sub) {
  return std::make_shared<const sat_formula<V>>(typename sat_formula<V>::Negation{std::move(sub)});
}
template <class V>
sat_formula_ref<V> sf_atom(V var) {
  return std::make_shared<const sat_formula<V>>(typename sat_formula<V>::Atom{std::move(var)});
}

// ---------------------------------------------------------------------------
// The clause-building wrapper

// What get_state answers.
enum sat_wrapper_state : int { ready = 0, solved = 1, disposed = 2 };

// Everything of satWrapper that does not depend on the user-variable type:
// the solver instance, the state machine, the counts, and the encodings
// over solver literals.
class wrapper_base {
public:
  explicit wrapper_base(const satSolverFactory& factory);
  wrapper_base(const wrapper_base&) = delete;
  wrapper_base& operator=(const wrapper_base&) = delete;
  virtual ~wrapper_base() = default;

  void dispose();
  satSolver& get_solver() { return *solver_; }
  int get_state() const { return state_; }
  const solve_result& get_solve_result() const;
  // Back to ready after a solve; results and counts stay.
  void incremental_reset();
  void solve();

  int64_t variable_count() const { return variable_count_; }
  int64_t helper_variable_count() const { return helper_variable_count_; }
  int64_t clause_count() const { return clause_count_; }
  int64_t helper_clause_count() const { return helper_clause_count_; }
  int64_t literal_count() const { return literal_count_; }
  int64_t helper_literal_count() const { return helper_literal_count_; }

protected:
  void assert_state(int expected, const char* label) const;
  // Checked before anything is added: the failures of an empty range.
  static void require_range(int lo, int hi, const char* where);
  int create_helper_variable();
  std::vector<int> create_helper_variables(int64_t n);
  void add_helper_clause_array(std::span<const int> raw);
  void count_user_clause(std::size_t literals);
  void begin_solve(const char* failure);
  void run_solve(std::span<const int> assumptions, bool with_assumptions);
  void require_satisfiable() const;
  int new_solver_variable() { return solver_->add_variable(); }
  void count_user_variable() { ++variable_count_; }

  // The encodings over translated literals (the public forms translate).
  void atleastone_raw(std::vector<int> lits, std::span<const int> guard);
  void lowereqone_raw(std::span<const int> h, std::span<const int> guard, std::span<const int> t, bool exactly);
  void conjunction_raw(int x, std::span<const int> ys);
  void disjunction_raw(int x, std::span<const int> ys);
  void equivalent_raw(int a, int b);
  void counterequivalent_raw(int a, int b, int c);
  void atleastcount_raw(int64_t k, std::span<const int> l, std::span<const int> guard);
  void atmostcount_raw(int64_t k, std::span<const int> l, std::span<const int> guard);
  void add_helper_addition_p(std::span<const int> x, std::span<const int> y, std::span<const int> z);
  void add_helper_multiplication_p(std::span<const int> x, std::span<const int> y, std::span<const int> z);
  void not_equal_pairs_raw(std::span<const int> h, std::span<const std::pair<int, int>> pairs);

  // One step of a formula's encoding: the helper for a node whose children
  // have the literals given (Equivalence: left, right).
  int formula_conjunction_raw(std::span<const int> lits);
  int formula_disjunction_raw(std::span<const int> lits);
  int formula_equivalence_raw(int left, int right);

private:
  std::unique_ptr<satSolver> solver_;
  int state_ = ready;
  int64_t variable_count_ = 0;
  int64_t helper_variable_count_ = 0;
  int64_t literal_count_ = 0;
  int64_t helper_literal_count_ = 0;
  int64_t clause_count_ = 0;
  int64_t helper_clause_count_ = 0;
  solve_result result_ = Unsatisfiable{};
  std::vector<int> scratch_;
};

// States a problem over user variables V (hashed with Hash, compared with
// Eq). Each user variable gets a solver variable when first named.
template <class V, class Hash = std::hash<V>, class Eq = std::equal_to<V>>
class satWrapper : public wrapper_base {
public:
  using literal = sat_literal<V>;
  using formula = sat_formula_ref<V>;

  explicit satWrapper(const satSolverFactory& factory) : wrapper_base(factory) { table_.reserve(10); }

  void solve_with_assumptions(const std::vector<literal>& lits) {
    begin_solve("satWrapper.solve_with_assumptions: Already solved or disposed.");
    std::vector<int> raw = translate_all(lits);
    run_solve(raw, true);
  }

  void add_clause_array(const std::vector<literal>& lits) {
    assert_state(ready, "add_clause");
    count_user_clause(lits.size());
    clause_.clear();
    for (const literal& l : lits) clause_.push_back(translate_literal(l));
    get_solver().add_clause(clause_);
  }
  void add_clause_list(const std::vector<literal>& lits) { add_clause_array(lits); }
  void add_unit_clause(const literal& l) { add_clause_array(std::vector<literal>{l}); }

  bool mem_variable(const V& x) const { return table_.find(x) != table_.end(); }

  // The value in the model of the last solve; false for a variable that no
  // clause or assumption named.
  bool get_variable(const V& x) {
    assert_state(solved, "get_variable");
    require_satisfiable();
    auto it = table_.find(x);
    return it != table_.end() && get_solver().get_assignment(it->second);
  }
  bool get_variable_bool(const V& x) { return get_variable(x); }
  // The first index whose variable is true, -1 when none is.
  int get_variable_first(const std::vector<V>& arr) {
    for (std::size_t i = 0; i < arr.size(); ++i)
      if (get_variable_bool(arr[i])) return static_cast<int>(i);
    return -1;
  }
  int get_variable_count(const std::vector<V>& arr) {
    int n = 0;
    for (const V& x : arr)
      if (get_variable_bool(x)) ++n;
    return n;
  }

  // ----- Helper encodings. A range is lo..hi (inclusive) through f: int ->
  // literal; a guard switches the constraint off when one of its literals
  // holds. Bit vectors have the least significant bit first.

  template <class F>
  void add_helper_atleastone(int lo, int hi, const std::vector<literal>& guard, F&& f) {
    assert_state(ready, "add_clause");
    std::vector<int> lits = translate_range(lo, hi, f);
    std::vector<int> g = translate_all(guard);
    atleastone_raw(std::move(lits), g);
  }
  template <class F>
  void add_helper_atmostone(int lo, int hi, const std::vector<literal>& guard, F&& f) {
    add_helper_lowereqone(lo, hi, guard, f, false, "satWrapper.add_helper_atmostone");
  }
  template <class F>
  void add_helper_exactlyone(int lo, int hi, const std::vector<literal>& guard, F&& f) {
    add_helper_lowereqone(lo, hi, guard, f, true, "satWrapper.add_helper_exactlyone");
  }
  // x is the conjunction of ys.
  void add_helper_conjunction(const literal& x, const std::vector<literal>& ys) {
    assert_state(ready, "add_helper_clause");
    const int tx = translate_literal(x);
    conjunction_raw(tx, translate_all(ys));
  }
  // x is the disjunction of ys.
  void add_helper_disjunction(const literal& x, const std::vector<literal>& ys) {
    assert_state(ready, "add_helper_clause");
    const int tx = translate_literal(x);
    disjunction_raw(tx, translate_all(ys));
  }
  void add_helper_equivalent(const literal& a, const literal& b) {
    assert_state(ready, "add_helper_clause");
    const int ta = translate_literal(a);
    equivalent_raw(ta, translate_literal(b));
  }
  // a holds exactly when b and c differ.
  void add_helper_equivalent_to_counterequivalent(const literal& a, const literal& b, const literal& c) {
    assert_state(ready, "add_helper_clause");
    const int ta = translate_literal(a);
    const int tb = translate_literal(b);
    counterequivalent_raw(ta, tb, translate_literal(c));
  }
  // At least k literals of the range hold (k <= 0: nothing is added).
  template <class F>
  void add_helper_atleastcount(int64_t k, int lo, int hi, const std::vector<literal>& guard, F&& f) {
    assert_state(ready, "add_helper_clause");
    std::vector<int> g = translate_all(guard);
    std::vector<int> l = translate_range(lo, hi, f);
    atleastcount_raw(k, l, g);
  }
  // At most k literals of the range hold: one clause per (k+1)-subset.
  template <class F>
  void add_helper_atmostcount(int64_t k, int lo, int hi, const std::vector<literal>& guard, F&& f) {
    assert_state(ready, "add_helper_clause");
    std::vector<int> g = translate_all(guard);
    std::vector<int> l = translate_range(lo, hi, f);
    atmostcount_raw(k, l, g);
  }
  // z = x + y; z needs more bits than the longer summand.
  void add_helper_addition(const std::vector<literal>& x, const std::vector<literal>& y,
                           const std::vector<literal>& z) {
    assert_state(ready, "add_helper_clause");
    std::vector<int> tx = translate_all(x);
    std::vector<int> ty = translate_all(y);
    std::vector<int> tz = translate_all(z);
    add_helper_addition_p(tx, ty, tz);
  }
  // z = x * y; z needs as many bits as both factors together.
  void add_helper_multiplication(const std::vector<literal>& x, const std::vector<literal>& y,
                                 const std::vector<literal>& z) {
    assert_state(ready, "add_helper_clause");
    std::vector<int> tx = translate_all(x);
    std::vector<int> ty = translate_all(y);
    std::vector<int> tz = translate_all(z);
    add_helper_multiplication_p(tx, ty, tz);
  }
  // Some pair has differing literals.
  void add_helper_not_equal_pairs(const std::vector<std::pair<literal, literal>>& pairs) {
    assert_state(ready, "add_helper_clause");
    std::vector<int> h = create_helper_variables(static_cast<int64_t>(pairs.size()));
    std::vector<std::pair<int, int>> raw;
    raw.reserve(pairs.size());
    for (const auto& [a, b] : pairs) {
      const int ta = translate_literal(a);
      raw.emplace_back(ta, translate_literal(b));
    }
    not_equal_pairs_raw(h, raw);
  }

  // Asserts the formula: one helper per conjunction, disjunction and
  // equivalence node, children before their parent, then the unit clause of
  // the whole. Iterative, so any depth is fine.
  void add_formula(const formula& f) {
    assert_state(ready, "add_formula");
    using F = sat_formula<V>;
    struct frame {
      const F* node;
      std::size_t next;  // children visited so far
      std::vector<int> lits;
    };
    std::vector<frame> stack;
    int result = 0;
    // Leaves are answered at once; inner nodes get a frame.
    auto visit = [&](const F* g) -> bool {
      if (!g) throw Qorexceptions::InvalidArgument("satWrapper.add_formula: missing subformula");
      if (const auto* a = std::get_if<typename F::Atom>(&g->node())) {
        result = get_var(a->var);
        return true;
      }
      stack.push_back(frame{g, 0, {}});
      return false;
    };
    bool have = visit(f.get());
    while (!stack.empty()) {
      frame& top = stack.back();
      if (have) {
        top.lits.push_back(result);
        have = false;
      }
      const F* child = nullptr;
      bool done = false;
      std::visit(
          [&](const auto& n) {
            using T = std::decay_t<decltype(n)>;
            if constexpr (std::is_same_v<T, typename F::Conjunction> || std::is_same_v<T, typename F::Disjunction>) {
              if (top.next < n.items.size()) child = n.items[top.next].get();
              else done = true;
            } else if constexpr (std::is_same_v<T, typename F::Equivalence>) {
              // The right side is encoded first.
              if (top.next == 0) child = n.right.get();
              else if (top.next == 1) child = n.left.get();
              else done = true;
            } else if constexpr (std::is_same_v<T, typename F::Negation>) {
              if (top.next == 0) child = n.sub.get();
              else done = true;
            }
          },
          top.node->node());
      if (!done) {
        ++top.next;
        have = visit(child);
        continue;
      }
      const auto& n = top.node->node();
      if (std::holds_alternative<typename F::Conjunction>(n))
        result = formula_conjunction_raw(top.lits);
      else if (std::holds_alternative<typename F::Disjunction>(n))
        result = formula_disjunction_raw(top.lits);
      else if (std::holds_alternative<typename F::Equivalence>(n))
        result = formula_equivalence_raw(top.lits[1], top.lits[0]);
      else
        result = -top.lits[0];  // a negation costs nothing
      stack.pop_back();
      have = true;
    }
    const int unit[1] = {result};
    add_helper_clause_array(unit);
  }

private:
  int get_var(const V& x) {
    auto it = table_.find(x);
    if (it != table_.end()) return it->second;
    const int v = new_solver_variable();
    table_.emplace(x, v);
    count_user_variable();
    return v;
  }
  int translate_literal(const literal& l) {
    if (const auto* p = std::get_if<Positive<V>>(&l)) return get_var(p->var);
    return -get_var(std::get<Negative<V>>(l).var);
  }
  std::vector<int> translate_all(const std::vector<literal>& lits) {
    std::vector<int> out;
    out.reserve(lits.size());
    for (const literal& l : lits) out.push_back(translate_literal(l));
    return out;
  }
  template <class F>
  std::vector<int> translate_range(int lo, int hi, F& f) {
    std::vector<int> out;
    if (hi < lo) return out;
    out.reserve(static_cast<std::size_t>(static_cast<int64_t>(hi) - lo + 1));
    for (int i = lo;; ++i) {
      out.push_back(translate_literal(f(i)));
      if (i == hi) break;  // hi may be the largest int
    }
    return out;
  }
  template <class F>
  void add_helper_lowereqone(int lo, int hi, const std::vector<literal>& guard, F& f, bool exactly,
                             const char* where) {
    assert_state(ready, "add_helper_clause");
    require_range(lo, hi, where);
    std::vector<int> h = create_helper_variables(static_cast<int64_t>(hi) - lo + 1);
    std::vector<int> g = translate_all(guard);
    std::vector<int> t = translate_range(lo, hi, f);
    lowereqone_raw(h, g, t, exactly);
  }

  std::unordered_map<V, int, Hash, Eq> table_;
  std::vector<int> clause_;  // reused by add_clause_array
};

} // namespace Satwrapper
