// The algorithms that the three fixpoint logics (modal, labelled modal and
// linear-time mu-calculus) share: binding and guardedness tests, renaming,
// positive normal form, substitution, the guarded transformations, measures,
// printers and the decomposed subformula table. Each walks its formula with
// an explicit stack, so any depth of nesting is fine.
//
// A logic takes part through a traits struct L:
//   using formula;                                   a Qorformulatree::tree
//   static K kind(const formula&);
//   static const std::string& text(const formula&);  name of Prop, Var and
//                                                    binders, label of a
//                                                    labelled modality, else ""
//   static const formula& child(const formula&, int i);
//   static formula leaf(K, const std::string&);      TT, FF, Prop, Var
//   static formula unary(K, const std::string&, formula);  Neg, modalities, binders
//   static formula binary(K, formula, formula);      And, Or
//   using neg_type, and_type, or_type;               the alternatives
//   static constexpr bool labelled;                  modalities carry a label
//   static constexpr bool scope_of_very_binder;      is_guarded_wrt: only the
//                                                    binder passed in opens the
//                                                    scope (else every binder
//                                                    of the name)
//   static constexpr int modal_length;               a modality's share of the length
// and, for the decomposed table:
//   using decomposed, dnode, dprop, dvar;
//   static dnode d_bool(bool), d_var(int), d_branch(bool, int, int),
//                d_modal(K, int label, int child), d_prop(bool, int);
//   static dview view(const dnode&);
//   static decomposed assemble(int root, std::vector<dnode>, std::vector<dprop>,
//                              std::vector<dvar>, std::vector<std::string> labels);
//   static const std::vector<std::string>& labels_of(const decomposed&);
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "qorlib/src/data/qorarray.hpp"
#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/formula/qorformulatree.hpp"

namespace Qorfixpointcore {

enum class K : std::uint8_t { TT, FF, Prop, Var, Neg, And, Or, Dia, Box, Next, Mu, Nu };

inline int arity(K k) {
  switch (k) {
  case K::TT:
  case K::FF:
  case K::Prop:
  case K::Var: return 0;
  case K::And:
  case K::Or: return 2;
  default: return 1;
  }
}
inline bool is_modal(K k) { return k == K::Dia || k == K::Box || k == K::Next; }
inline bool is_binder(K k) { return k == K::Mu || k == K::Nu; }
inline K dual(K k) {
  switch (k) {
  case K::TT: return K::FF;
  case K::FF: return K::TT;
  case K::And: return K::Or;
  case K::Or: return K::And;
  case K::Dia: return K::Box;
  case K::Box: return K::Dia;
  case K::Mu: return K::Nu;
  case K::Nu: return K::Mu;
  default: return k;
  }
}

namespace detail {

// Name -> stack of values for the binders enclosing the current point.
template <class V>
class scopes {
public:
  void push(const std::string& x, V v) { m_[x].push_back(std::move(v)); }
  void pop(const std::string& x) { m_[x].pop_back(); }
  V* top(const std::string& x) {
    auto it = m_.find(x);
    return it == m_.end() || it->second.empty() ? nullptr : &it->second.back();
  }

private:
  std::unordered_map<std::string, std::vector<V>> m_;
};

// The node f with kind k, text s and the given operands; f itself when
// nothing changed.
template <class L>
typename L::formula remake1(const typename L::formula& f, K k, const std::string& s, typename L::formula a) {
  if (k == L::kind(f) && a.same(L::child(f, 0)) && s == L::text(f)) return f;
  return L::unary(k, s, std::move(a));
}
template <class L>
typename L::formula remake2(const typename L::formula& f, K k, typename L::formula a, typename L::formula b) {
  if (k == L::kind(f) && a.same(L::child(f, 0)) && b.same(L::child(f, 1))) return f;
  return L::binary(k, std::move(a), std::move(b));
}

// Replaces the operands' results on top of out by the rebuilt node.
template <class L>
void rebuild_top(std::vector<typename L::formula>& out, const typename L::formula& f, K k, const std::string& s) {
  using F = typename L::formula;
  if (arity(k) == 1) {
    F a = std::move(out.back());
    out.pop_back();
    out.push_back(remake1<L>(f, k, s, std::move(a)));
  } else {
    F b = std::move(out.back());
    out.pop_back();
    F a = std::move(out.back());
    out.pop_back();
    out.push_back(remake2<L>(f, k, std::move(a), std::move(b)));
  }
}

inline std::string odd_negations(const std::string& x) {
  return "Variable " + x + " is under an odd number of negations!";
}

} // namespace detail

// ---------------------------------------------------------------------------
// Substitution, normal form

// The positive form of f (negated: of its negation). Equal to negating
// binders by substituting Neg(Var x) for their variable: a negated binder
// adds one negation to every occurrence it binds (an inner binder of the same
// name binds its own), so an occurrence fails exactly when its own negations
// and the one its binder adds are odd in sum.
template <class L>
typename L::formula to_positive(const typename L::formula& f, bool negated) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool neg;
    bool done;
  };
  detail::scopes<char> negated_binder;  // of the enclosing binders of each name: negated or not
  std::vector<frame> stack{{&f, negated, false}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& x = *fr.f;
    const K k = L::kind(x);
    if (fr.done) {
      if (is_binder(k)) negated_binder.pop(L::text(x));
      detail::rebuild_top<L>(out, x, fr.neg ? dual(k) : k, L::text(x));
      continue;
    }
    switch (k) {
    case K::TT:
    case K::FF: out.push_back(fr.neg ? L::leaf(dual(k), "") : x); break;
    case K::Prop: out.push_back(fr.neg ? L::unary(K::Neg, "", x) : x); break;
    case K::Var: {
      const char* b = negated_binder.top(L::text(x));
      const bool odd = b != nullptr && *b != 0;
      if (fr.neg != odd) throw Qorexceptions::Failure(detail::odd_negations(L::text(x)));
      out.push_back(x);
      break;
    }
    case K::Neg:
      if (!fr.neg && L::kind(L::child(x, 0)) == K::Prop) out.push_back(x);
      else stack.push_back({&L::child(x, 0), !fr.neg, false});
      break;
    default: {
      if (is_binder(k)) negated_binder.push(L::text(x), fr.neg);
      stack.push_back({fr.f, fr.neg, true});
      for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(x, i), fr.neg, false});
    }
    }
  }
  return out.back();
}

template <class L>
bool is_positive(const typename L::formula& f) {
  using F = typename L::formula;
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F& x = *stack.back();
    stack.pop_back();
    const K k = L::kind(x);
    if (k == K::Neg) {
      if (L::kind(L::child(x, 0)) != K::Prop) return false;
      continue;
    }
    for (int i = arity(k); i-- > 0;) stack.push_back(&L::child(x, i));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Binding and guardedness

// Calls on_free(name) for every occurrence without an enclosing binder of its
// name, left to right, until it answers false; answers whether it never did.
template <class L, class OnFree>
bool walk_free(const typename L::formula& f, OnFree&& on_free) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool done;
  };
  std::unordered_map<std::string, int> bound;
  std::vector<frame> stack{{&f, false}};
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& x = *fr.f;
    const K k = L::kind(x);
    if (fr.done) {
      --bound[L::text(x)];
      continue;
    }
    if (k == K::Var) {
      auto it = bound.find(L::text(x));
      if ((it == bound.end() || it->second == 0) && !on_free(L::text(x))) return false;
      continue;
    }
    if (is_binder(k)) {
      ++bound[L::text(x)];
      stack.push_back({fr.f, true});
    }
    for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(x, i), false});
  }
  return true;
}

template <class L>
bool is_closed(const typename L::formula& f) {
  return walk_free<L>(f, [](const std::string&) { return false; });
}

template <class L>
std::unordered_set<std::string> free_variables(const typename L::formula& f) {
  std::unordered_set<std::string> names;
  walk_free<L>(f, [&names](const std::string& x) {
    names.insert(x);
    return true;
  });
  return names;
}

// Every variable name (of occurrences and binders) in f.
template <class L>
std::unordered_set<std::string> variable_names(const typename L::formula& f) {
  using F = typename L::formula;
  std::unordered_set<std::string> names;
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F& x = *stack.back();
    stack.pop_back();
    const K k = L::kind(x);
    if (k == K::Var || is_binder(k)) names.insert(L::text(x));
    for (int i = arity(k); i-- > 0;) stack.push_back(&L::child(x, i));
  }
  return names;
}

namespace detail {
// Whether f holds a subformula equal to g that no binder of a variable free
// in g encloses within f.
template <class L>
bool has_free_occurrence(const typename L::formula& f, const typename L::formula& g,
                         const std::unordered_set<std::string>& free_g) {
  using F = typename L::formula;
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F& x = *stack.back();
    stack.pop_back();
    if (x == g) return true;
    const K k = L::kind(x);
    if (is_binder(k) && free_g.count(L::text(x))) continue;
    for (int i = arity(k); i-- > 0;) stack.push_back(&L::child(x, i));
  }
  return false;
}
} // namespace detail

// f with every free occurrence of g replaced by h, top-down (inside a
// replaced occurrence nothing more is replaced). Substitution respects
// binding: below a binder of a variable free in g nothing is replaced, since
// that binder hides the variable; and a binder of a variable free in h that
// encloses a replaced occurrence is first renamed apart (its name followed by
// the least counter 0, 1, ... that names nothing in it or in h), so that h's
// free variables stay free. Where neither happens f is rebuilt with the same
// names.
template <class L>
typename L::formula subst(const typename L::formula& f, const typename L::formula& g, const typename L::formula& h) {
  using F = typename L::formula;
  const std::unordered_set<std::string> free_g = free_variables<L>(g);
  std::optional<std::unordered_set<std::string>> free_h;  // computed at the first binder
  struct frame {
    const F* f;
    bool done;
    const std::string* rename;  // a binder renamed apart: its new name
  };
  std::deque<F> bodies;  // renamed binder bodies, alive while the walk reads them
  std::deque<std::string> names;
  std::vector<frame> stack{{&f, false, nullptr}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& x = *fr.f;
    const K k = L::kind(x);
    if (fr.done) {
      if (fr.rename) {
        F body = std::move(out.back());
        out.pop_back();
        out.push_back(L::unary(k, *fr.rename, std::move(body)));
      } else {
        detail::rebuild_top<L>(out, x, k, L::text(x));
      }
      continue;
    }
    if (x == g) {
      out.push_back(h);
      continue;
    }
    const int n = arity(k);
    if (n == 0) {
      out.push_back(x);
      continue;
    }
    if (is_binder(k)) {
      const std::string& y = L::text(x);
      if (free_g.count(y)) {  // it hides g's occurrences
        out.push_back(x);
        continue;
      }
      if (!free_h) free_h = free_variables<L>(h);
      if (free_h->count(y) && detail::has_free_occurrence<L>(L::child(x, 0), g, free_g)) {
        std::unordered_set<std::string> taken = variable_names<L>(L::child(x, 0));
        for (const std::string& t : variable_names<L>(h)) taken.insert(t);
        std::string fresh;
        for (std::uint64_t i = 0;; ++i)
          if (!taken.count(fresh = y + std::to_string(i))) break;
        names.push_back(std::move(fresh));
        bodies.push_back(subst<L>(L::child(x, 0), L::leaf(K::Var, y), L::leaf(K::Var, names.back())));
        stack.push_back({fr.f, true, &names.back()});
        stack.push_back({&bodies.back(), false, nullptr});
        continue;
      }
    }
    stack.push_back({fr.f, true, nullptr});
    for (int i = n; i-- > 0;) stack.push_back({&L::child(x, i), false, nullptr});
  }
  return out.back();
}

// Walks f knowing, at every point, which binders lie above it with no
// modality in between. on_var(name, bound_since_modality) for occurrences and
// on_binder(name, name_bound_since_modality) for binders (before their body);
// stops as soon as one answers false and then answers false.
template <class L, class OnVar, class OnBinder>
bool walk_since_modality(const typename L::formula& f, OnVar&& on_var, OnBinder&& on_binder) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool done;
  };
  detail::scopes<int> levels; // modal level of each enclosing binder
  int level = 0;
  std::vector<frame> stack{{&f, false}};
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& x = *fr.f;
    const K k = L::kind(x);
    if (fr.done) {
      if (is_modal(k)) --level;
      else levels.pop(L::text(x));
      continue;
    }
    if (k == K::Var) {
      const int* t = levels.top(L::text(x));
      if (!on_var(L::text(x), t != nullptr && *t == level)) return false;
      continue;
    }
    if (is_modal(k)) {
      ++level;
      stack.push_back({fr.f, true});
    } else if (is_binder(k)) {
      const int* t = levels.top(L::text(x));
      if (!on_binder(L::text(x), t != nullptr && *t == level)) return false;
      levels.push(L::text(x), level);
      stack.push_back({fr.f, true});
    }
    for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(x, i), false});
  }
  return true;
}

template <class L>
bool is_guarded(const typename L::formula& f) {
  return walk_since_modality<L>(
      f, [](const std::string&, bool unguarded) { return !unguarded; }, [](const std::string&, bool) { return true; });
}

template <class L>
bool is_uniquely_bound(const typename L::formula& f) {
  return walk_since_modality<L>(
      f, [](const std::string&, bool) { return true; }, [](const std::string&, bool again) { return !again; });
}

// (all, guarded or free, unguarded) occurrences.
template <class L>
std::tuple<std::int64_t, std::int64_t, std::int64_t> variable_occs(const typename L::formula& f) {
  std::uint64_t guarded = 0, unguarded = 0;
  walk_since_modality<L>(
      f,
      [&](const std::string&, bool u) {
        ++(u ? unguarded : guarded);
        return true;
      },
      [](const std::string&, bool) { return true; });
  return {static_cast<std::int64_t>(guarded + unguarded), static_cast<std::int64_t>(guarded),
          static_cast<std::int64_t>(unguarded)};
}

// Every occurrence of x below the binder f reaches its scope's start through
// a modality. The scope starts at f itself, or (linear time) at every binder
// of the name x.
template <class L>
bool is_guarded_wrt(const typename L::formula& f, const std::string& x) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool inside;
  };
  std::vector<frame> stack{{&f, false}};
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& g = *fr.f;
    const K k = L::kind(g);
    bool inside = fr.inside;
    if (k == K::Var) {
      if (inside && L::text(g) == x) return false;
      continue;
    }
    if (is_modal(k)) inside = false;
    else if (is_binder(k)) {
      if (L::scope_of_very_binder ? g.same(f) : L::text(g) == x) inside = true;
    }
    for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(g, i), inside});
  }
  return true;
}

// Renames binders so that no two share a name: the first binder of a name
// keeps it, a later one gets the name followed by the least counter 0, 1, 2,
// ... that gives a text neither given out before nor free in f; occurrences
// follow their binders, free occurrences stay.
template <class L>
typename L::formula make_uniquely_bound(const typename L::formula& f) {
  using F = typename L::formula;
  const std::unordered_set<std::string> free = free_variables<L>(f);
  std::unordered_set<std::string> used;
  std::unordered_map<std::string, std::uint64_t> next_counter;
  detail::scopes<std::string> rename;
  struct binder_info {
    std::string name;
    bool renamed;
  };
  std::vector<binder_info> binders;
  struct frame {
    const F* f;
    bool done;
  };
  std::vector<frame> stack{{&f, false}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& x = *fr.f;
    const K k = L::kind(x);
    if (fr.done) {
      if (is_binder(k)) {
        binder_info b = std::move(binders.back());
        binders.pop_back();
        if (b.renamed) rename.pop(L::text(x));
        F body = std::move(out.back());
        out.pop_back();
        out.push_back(detail::remake1<L>(x, k, b.name, std::move(body)));
      } else {
        detail::rebuild_top<L>(out, x, k, L::text(x));
      }
      continue;
    }
    if (k == K::Var) {
      const std::string* r = rename.top(L::text(x));
      out.push_back(r && *r != L::text(x) ? L::leaf(K::Var, *r) : x);
      continue;
    }
    if (arity(k) == 0) {
      out.push_back(x);
      continue;
    }
    if (is_binder(k)) {
      const std::string& name = L::text(x);
      binder_info b{name, false};
      if (used.count(name)) {
        std::uint64_t& i = next_counter[name];
        while (true) {
          std::string candidate = name + std::to_string(i++);
          if (!used.count(candidate) && !free.count(candidate)) {
            b.name = std::move(candidate);
            break;
          }
        }
        b.renamed = true;
        rename.push(name, b.name);
      }
      used.insert(b.name);
      binders.push_back(std::move(b));
    }
    stack.push_back({fr.f, true});
    for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(x, i), false});
  }
  return out.back();
}

// ---------------------------------------------------------------------------
// Guarded transformations

// Replaces by r the occurrences of x reached from the root through Neg, And
// and Or only.
template <class L>
typename L::formula guarded_flatten(const typename L::formula& f, const std::string& x, const typename L::formula& r) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool done;
  };
  std::vector<frame> stack{{&f, false}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& g = *fr.f;
    const K k = L::kind(g);
    if (fr.done) {
      detail::rebuild_top<L>(out, g, k, L::text(g));
      continue;
    }
    if (k == K::Var && L::text(g) == x) out.push_back(r);
    else if (k == K::Neg || k == K::And || k == K::Or) {
      stack.push_back({fr.f, true});
      for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(g, i), false});
    } else out.push_back(g);
  }
  return out.back();
}

namespace detail {
// The binder kind k of x over body b, with its unguarded occurrences of x
// flattened to ff (mu) or tt (nu); unfolded once when asked.
template <class L>
typename L::formula close_binder(const typename L::formula& original, K k, const typename L::formula& body, bool unfold) {
  using F = typename L::formula;
  const std::string& x = L::text(original);
  const F b = guarded_flatten<L>(body, x, L::leaf(k == K::Mu ? K::FF : K::TT, ""));
  const F m = remake1<L>(original, k, x, b);
  if (!unfold) return m;
  return subst<L>(b, L::leaf(K::Var, x), m);
}
} // namespace detail

template <class L>
typename L::formula guarded_transform(const typename L::formula& f) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool unfold;
    bool done;
  };
  std::vector<frame> stack{{&f, false, false}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& g = *fr.f;
    const K k = L::kind(g);
    if (fr.done) {
      if (is_binder(k)) {
        F body = std::move(out.back());
        out.pop_back();
        out.push_back(detail::close_binder<L>(g, k, body, fr.unfold));
      } else {
        detail::rebuild_top<L>(out, g, k, L::text(g));
      }
      continue;
    }
    if (arity(k) == 0) {
      out.push_back(g);
      continue;
    }
    stack.push_back({fr.f, fr.unfold, true});
    const bool u = is_modal(k) ? false : (is_binder(k) ? true : fr.unfold);
    for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(g, i), u, false});
  }
  return out.back();
}

template <class L>
typename L::formula guarded_kupferman_vardi_wolper_transform(const typename L::formula& f) {
  using F = typename L::formula;
  // The binder names, the last one met first.
  std::vector<std::string> names;
  {
    std::vector<const F*> stack{&f};
    while (!stack.empty()) {
      const F& g = *stack.back();
      stack.pop_back();
      const K k = L::kind(g);
      if (is_binder(k)) names.push_back(L::text(g));
      for (int i = arity(k); i-- > 0;) stack.push_back(&L::child(g, i));
    }
  }
  F current = f;
  for (std::size_t j = names.size(); j-- > 0;) {
    const std::string& x = names[j];
    const bool unfold = j != 0;
    struct frame {
      const F* f;
      bool done;
    };
    const F root = current;
    std::vector<frame> stack{{&root, false}};
    std::vector<F> out;
    while (!stack.empty()) {
      const frame fr = stack.back();
      stack.pop_back();
      const F& g = *fr.f;
      const K k = L::kind(g);
      if (fr.done) {
        if (is_binder(k) && L::text(g) == x) {
          F body = std::move(out.back());
          out.pop_back();
          out.push_back(detail::close_binder<L>(g, k, body, unfold));
        } else {
          detail::rebuild_top<L>(out, g, k, L::text(g));
        }
        continue;
      }
      if (arity(k) == 0) {
        out.push_back(g);
        continue;
      }
      stack.push_back({fr.f, true});
      for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(g, i), false});
    }
    current = out.back();
  }
  return current;
}

// ---------------------------------------------------------------------------
// Measures

template <class L>
std::int64_t formula_length(const typename L::formula& f) {
  using F = typename L::formula;
  std::uint64_t n = 0;
  std::vector<const F*> stack{&f};
  while (!stack.empty()) {
    const F& g = *stack.back();
    stack.pop_back();
    const K k = L::kind(g);
    n += is_binder(k) ? 2u : (is_modal(k) ? static_cast<std::uint64_t>(L::modal_length) : 1u);
    for (int i = arity(k); i-- > 0;) stack.push_back(&L::child(g, i));
  }
  return static_cast<std::int64_t>(n);
}

template <class L>
std::int64_t formula_height(const typename L::formula& f) {
  using F = typename L::formula;
  struct frame {
    const F* f;
    bool done;
  };
  std::vector<frame> stack{{&f, false}};
  std::vector<std::int64_t> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const K k = L::kind(*fr.f);
    const int n = arity(k);
    if (!fr.done) {
      if (n == 0) out.push_back(1);
      else {
        stack.push_back({fr.f, true});
        for (int i = n; i-- > 0;) stack.push_back({&L::child(*fr.f, i), false});
      }
      continue;
    }
    std::int64_t h = out.back();
    out.pop_back();
    if (n == 2) {
      h = std::max(h, out.back());
      out.pop_back();
    }
    out.push_back(h + 1);
  }
  return out.back();
}

// ---------------------------------------------------------------------------
// Printers

template <class L>
std::string format_formula(const typename L::formula& f) {
  using F = typename L::formula;
  using Qorformulatree::print_emitter;
  using Qorformulatree::print_item;
  std::vector<const F*> leaves;
  return Qorformulatree::run_printer(print_item{1, &f, {}, false}, [&leaves](const print_item& it, print_emitter& em) {
    const F& g = *static_cast<const F*>(it.value);
    const K k = L::kind(g);
    if (it.brackets && (k == K::And || k == K::Or)) {
      em.text("(");
      em.value(1, g, false);
      em.text(")");
      return;
    }
    const auto ab = Qorformulatree::find_abbreviation<typename L::neg_type, typename L::and_type, typename L::or_type>(g);
    if (ab.kind != Qorformulatree::abbreviation_kind::none) {
      em.value(1, *ab.left, true);
      em.text(Qorformulatree::abbreviation_text(ab.kind));
      em.value(1, *ab.right, true);
      return;
    }
    switch (k) {
    case K::TT: em.text("tt"); return;
    case K::FF: em.text("ff"); return;
    case K::Prop:
    case K::Var: em.text(L::text(g)); return;
    case K::And:
    case K::Or: {
      leaves.clear();
      if (k == K::And) Qorformulatree::collect_refs<typename L::and_type>(g, leaves);
      else Qorformulatree::collect_refs<typename L::or_type>(g, leaves);
      for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (i > 0) em.text(k == K::And ? " & " : " | ");
        em.value(1, *leaves[i], true);
      }
      return;
    }
    case K::Neg: em.text("!"); break;
    case K::Next: em.text("()"); break;
    case K::Dia:
    case K::Box:
      if (L::labelled) {
        em.text(k == K::Dia ? "<" : "[");
        em.text(L::text(g));
        em.text(k == K::Dia ? ">" : "]");
      } else {
        em.text(k == K::Dia ? "<>" : "[]");
      }
      break;
    case K::Mu:
    case K::Nu:
      em.text(k == K::Mu ? "mu " : "nu ");
      em.text(L::text(g));
      em.text(".");
      break;
    }
    em.value(1, L::child(g, 0), true);
  });
}

template <class L>
std::string format_formula_as_tree(const typename L::formula& f) {
  using F = typename L::formula;
  std::string out;
  std::vector<std::pair<const F*, std::size_t>> stack{{&f, 0}};
  bool first = true;
  while (!stack.empty()) {
    const auto [g, depth] = stack.back();
    stack.pop_back();
    if (!first) out.push_back('\n');
    first = false;
    out.append(2 * depth, ' ');
    const K k = L::kind(*g);
    switch (k) {
    case K::TT: out.append("tt"); break;
    case K::FF: out.append("ff"); break;
    case K::Prop:
    case K::Var: out.append(L::text(*g)); break;
    case K::Neg: out.append("!"); break;
    case K::And: out.append("And"); break;
    case K::Or: out.append("Or"); break;
    case K::Next: out.append("()"); break;
    case K::Dia:
    case K::Box:
      if (L::labelled) {
        out.append(k == K::Dia ? "<" : "[");
        out.append(L::text(*g));
        out.append(k == K::Dia ? ">" : "]");
      } else {
        out.append(k == K::Dia ? "<>" : "[]");
      }
      break;
    case K::Mu:
    case K::Nu:
      out.append(k == K::Mu ? "mu " : "nu ");
      out.append(L::text(*g));
      break;
    }
    for (int i = arity(k); i-- > 0;) stack.emplace_back(&L::child(*g, i), depth + 1);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Decomposed subformula table

// Numbers the subformulas in post-order (left operand first, operands before
// their node, the body before its binder), sharing equal node values; a
// binder's priority is the least odd (mu) or even (nu) number above every
// priority inside its body. Guardedness of each variable is found in the same
// walk: in a uniquely bound formula an occurrence is unguarded exactly when
// no modality lies between it and its one binder.
template <class L>
typename L::decomposed decompose(const typename L::formula& f) {
  using F = typename L::formula;
  using dnode = typename L::dnode;
  struct binder_scope {
    int var;
    int level;
  };
  struct frame {
    const F* f;
    bool done;
  };
  Qorformulatree::numbering<dnode, Qorformulatree::flat_variant_hash<dnode>> nodes;
  Qorformulatree::numbering<std::string> props;
  std::vector<std::pair<int, int>> literal_nodes;
  Qorformulatree::numbering<std::string> labels;
  std::unordered_map<std::string, int> var_numbers;
  std::vector<typename L::dvar> vars;
  std::vector<char> guarded;
  detail::scopes<binder_scope> scope;
  int level = 0;
  std::vector<frame> stack{{&f, false}};
  std::vector<std::pair<int, std::int64_t>> out; // node number, greatest priority inside

  auto literal = [&](const F& p, bool positive) {
    const int before = props.size();
    const int number = props.process(L::text(p));
    if (number == before) literal_nodes.emplace_back(-1, -1);
    const int n = nodes.process(L::d_prop(positive, number));
    (positive ? literal_nodes[static_cast<std::size_t>(number)].first
              : literal_nodes[static_cast<std::size_t>(number)].second) = n;
    out.emplace_back(n, 0);
  };

  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const F& g = *fr.f;
    const K k = L::kind(g);
    if (fr.done) {
      if (k == K::And || k == K::Or) {
        const auto b = out.back();
        out.pop_back();
        const auto a = out.back();
        out.pop_back();
        out.emplace_back(nodes.process(L::d_branch(k == K::Or, a.first, b.first)), std::max(a.second, b.second));
      } else if (is_modal(k)) {
        --level;
        const auto c = out.back();
        out.pop_back();
        const int label = L::labelled ? labels.process(L::text(g)) : -1;
        out.emplace_back(nodes.process(L::d_modal(k, label, c.first)), c.second);
      } else { // binder
        const auto body = out.back();
        out.pop_back();
        const std::string& x = L::text(g);
        const int v = scope.top(x)->var;
        scope.pop(x);
        const std::int64_t q = body.second;
        const bool even = q % 2 == 0;
        const std::int64_t priority = k == K::Mu ? (even ? q + 1 : q + 2) : (even ? q + 2 : q + 1);
        const int n = nodes.process(L::d_var(v));
        vars[static_cast<std::size_t>(v)] =
            typename L::dvar{x, k == K::Nu, priority, guarded[static_cast<std::size_t>(v)] != 0, body.first};
        out.emplace_back(n, priority);
      }
      continue;
    }
    switch (k) {
    case K::TT:
    case K::FF: out.emplace_back(nodes.process(L::d_bool(k == K::TT)), 0); break;
    case K::Prop: literal(g, true); break;
    case K::Neg: {
      const F& p = L::child(g, 0);
      if (L::kind(p) != K::Prop) throw Qorexceptions::Failure("formula not in normal form");
      literal(p, false);
      break;
    }
    case K::Var: {
      binder_scope* s = scope.top(L::text(g));
      if (!s) throw Qorexceptions::NotFound();
      if (s->level == level) guarded[static_cast<std::size_t>(s->var)] = 0;
      out.emplace_back(nodes.process(L::d_var(s->var)), 0);
      break;
    }
    default: {
      if (is_modal(k)) ++level;
      else if (is_binder(k)) {
        const std::string& x = L::text(g);
        const int v = static_cast<int>(vars.size());
        if (!var_numbers.emplace(x, v).second) throw Qorexceptions::Failure("formula not uniquely bound");
        vars.push_back(typename L::dvar{x, false, -1, false, -1});
        guarded.push_back(1);
        scope.push(x, binder_scope{v, level});
      }
      stack.push_back({fr.f, true});
      for (int i = arity(k); i-- > 0;) stack.push_back({&L::child(g, i), false});
    }
    }
  }
  std::vector<typename L::dprop> propositions;
  propositions.reserve(literal_nodes.size());
  for (std::size_t i = 0; i < literal_nodes.size(); ++i)
    propositions.push_back(typename L::dprop{props.keys()[i], literal_nodes[i].first, literal_nodes[i].second});
  return L::assemble(out.back().first, std::move(nodes.keys()), std::move(propositions), std::move(vars),
                     std::move(labels.keys()));
}

// A node of a decomposed table seen through its data: Bool(flag), Var(a:
// variable), Branch(flag: is_or, a, b), Modal(modal kind, label or -1, a:
// child), Prop(flag: positive, a: proposition).
enum class DK { Bool, Var, Branch, Modal, Prop };
struct dview {
  DK kind;
  bool flag = false;
  int a = -1;
  int b = -1;
  int label = -1;
  K modal = K::Dia;
};

inline void view_children(const dview& v, std::vector<int>& kids) {
  if (v.kind == DK::Branch) {
    kids.push_back(v.a);
    kids.push_back(v.b);
  } else if (v.kind == DK::Modal) {
    kids.push_back(v.a);
  }
}

template <class L>
const std::vector<std::int64_t>& table_depths(const typename L::decomposed& d, const char* where) {
  return Qorformulatree::cached_depths(
      d, [&d](int i, std::vector<int>& kids) { view_children(L::view(d.nodes[static_cast<std::size_t>(i)]), kids); },
      where);
}

template <class L>
std::int64_t get_formula_depth(const typename L::decomposed& d, const typename L::dnode& n, const char* where) {
  const dview v = L::view(n);
  if (v.kind != DK::Branch && v.kind != DK::Modal) return 1;
  const std::vector<std::int64_t>& depth = table_depths<L>(d, where);
  std::int64_t m = Qorformulatree::checked_at(depth, v.a, where);
  if (v.kind == DK::Branch) m = std::max(m, Qorformulatree::checked_at(depth, v.b, where));
  return m + 1;
}

template <class L, class Builder>
typename L::decomposed sort_decomposed(const typename L::decomposed& d, const Builder& builder) {
  const auto cmp = builder(d);
  auto [sorted, new_to_old, old_to_new] = Qorarray::sort_with_permutations(d.nodes, cmp);
  const auto o2n = [&m = old_to_new](int i) { return static_cast<int>(m(i)); };
  for (auto& n : sorted) {
    const dview v = L::view(n);
    if (v.kind == DK::Branch) n = L::d_branch(v.flag, o2n(v.a), o2n(v.b));
    else if (v.kind == DK::Modal) n = L::d_modal(v.modal, v.label, o2n(v.a));
  }
  auto props = d.propositions;
  for (auto& p : props) {
    p.positive = o2n(p.positive);
    p.negative = o2n(p.negative);
  }
  auto vars = d.variables;
  for (auto& v : vars) v.body = o2n(v.body);
  return L::assemble(o2n(d.root), std::move(sorted), std::move(props), std::move(vars), L::labels_of(d));
}

// Converts node i back to a formula; a variable's node gives its binder the
// first time (marking it in visited) and the bare variable afterwards; of a
// branch the right child is converted first.
template <class L>
typename L::formula node_to_formula(const typename L::decomposed& d, std::vector<char>& visited, int i,
                                    const char* where) {
  using F = typename L::formula;
  table_depths<L>(d, where); // rejects tables whose conversion would never end
  if (visited.size() < d.variables.size()) visited.resize(d.variables.size(), 0);
  struct frame {
    int i;
    bool done;
  };
  std::vector<frame> stack{{i, false}};
  std::vector<F> out;
  while (!stack.empty()) {
    const frame fr = stack.back();
    stack.pop_back();
    const dview v = L::view(Qorformulatree::checked_at(d.nodes, fr.i, where));
    if (fr.done) {
      if (v.kind == DK::Var) {
        const auto& var = d.variables[static_cast<std::size_t>(v.a)];
        F body = std::move(out.back());
        out.pop_back();
        out.push_back(L::unary(var.is_nu ? K::Nu : K::Mu, var.name, std::move(body)));
      } else if (v.kind == DK::Branch) {
        F l = std::move(out.back());
        out.pop_back();
        F r = std::move(out.back());
        out.pop_back();
        out.push_back(L::binary(v.flag ? K::Or : K::And, std::move(l), std::move(r)));
      } else { // modal
        F c = std::move(out.back());
        out.pop_back();
        static const std::string none;
        const std::string& label = L::labelled ? Qorformulatree::checked_at(L::labels_of(d), v.label, where) : none;
        out.push_back(L::unary(v.modal, label, std::move(c)));
      }
      continue;
    }
    switch (v.kind) {
    case DK::Bool: out.push_back(L::leaf(v.flag ? K::TT : K::FF, "")); break;
    case DK::Prop: {
      F p = L::leaf(K::Prop, Qorformulatree::checked_at(d.propositions, v.a, where).name);
      out.push_back(v.flag ? p : L::unary(K::Neg, "", std::move(p)));
      break;
    }
    case DK::Var: {
      const auto& var = Qorformulatree::checked_at(d.variables, v.a, where);
      if (visited[static_cast<std::size_t>(v.a)]) {
        out.push_back(L::leaf(K::Var, var.name));
        break;
      }
      visited[static_cast<std::size_t>(v.a)] = 1;
      stack.push_back({fr.i, true});
      stack.push_back({var.body, false});
      break;
    }
    case DK::Branch:
      stack.push_back({fr.i, true});
      stack.push_back({v.a, false});
      stack.push_back({v.b, false});
      break;
    case DK::Modal:
      stack.push_back({fr.i, true});
      stack.push_back({v.a, false});
      break;
    }
  }
  return out.back();
}

} // namespace Qorfixpointcore
