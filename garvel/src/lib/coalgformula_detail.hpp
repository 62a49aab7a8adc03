// The helpers that the parts of CoAlgFormula share: the alternative
// classifications, the field comparison, the explicit-stack walker and the
// typed views of a node. Internal to CoAlgFormula.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "garvel/src/lib/coalgformula.hpp"

namespace CoAlgFormula::detail {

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

[[noreturn]] inline void refuse(const std::string& text) { throw CoAlgException(text); }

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

} // namespace CoAlgFormula::detail
