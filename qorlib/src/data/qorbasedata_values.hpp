// Options, pairs and triples, formatters and domains (a comparator with a
// formatter). Part of Qorbasedata (umbrella: qorbasedata.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "qorlib/src/data/qorbasedata_order.hpp"
#include "qorlib/src/data/qorexceptions.hpp"

namespace Qorbasedata {

// ---------------------------------------------------------------------------
// Function value types

// Formatters: a value to its text.
template <class T>
using formatter = std::function<std::string(const T&)>;

// ---------------------------------------------------------------------------
// Options

namespace Options {

template <class T>
bool is_none(const std::optional<T>& o) {
  return !o.has_value();
}
template <class T>
bool is_some(const std::optional<T>& o) {
  return o.has_value();
}
// The value of a present option; not found when absent.
template <class T>
T get_some(const std::optional<T>& o) {
  if (!o) throw Qorexceptions::NotFound();
  return *o;
}
template <class T, class F>
auto map_some(const std::optional<T>& o, F f) -> std::optional<std::decay_t<std::invoke_result_t<F&, const T&>>> {
  if (!o) return std::nullopt;
  return f(*o);
}
// F(x) for a present x, d for absent (F is not called then).
template <class T, class F, class D>
D resolve(const std::optional<T>& o, F f, D d) {
  if (!o) return d;
  return f(*o);
}

} // namespace Options

// ---------------------------------------------------------------------------
// Pairs and triples

namespace Pairs {

template <class A, class B>
std::pair<A, B> assemble(A a, B b) {
  return {std::move(a), std::move(b)};
}
template <class A, class B>
const A& fst(const std::pair<A, B>& p) {
  return p.first;
}
template <class A, class B>
const B& snd(const std::pair<A, B>& p) {
  return p.second;
}
// The first component for index 0, the second for any other index.
template <class A>
const A& get(const std::pair<A, A>& p, std::int64_t i) {
  return i == 0 ? p.first : p.second;
}

} // namespace Pairs

namespace Triples {

template <class A, class B, class C>
std::tuple<A, B, C> assemble(A a, B b, C c) {
  return {std::move(a), std::move(b), std::move(c)};
}
template <class A, class B, class C>
const A& fst(const std::tuple<A, B, C>& t) {
  return std::get<0>(t);
}
template <class A, class B, class C>
const B& snd(const std::tuple<A, B, C>& t) {
  return std::get<1>(t);
}
template <class A, class B, class C>
const C& trd(const std::tuple<A, B, C>& t) {
  return std::get<2>(t);
}
// First component for 0, second for 1, third for any other index.
template <class A>
const A& get(const std::tuple<A, A, A>& t, std::int64_t i) {
  return i == 0 ? std::get<0>(t) : (i == 1 ? std::get<1>(t) : std::get<2>(t));
}

} // namespace Triples

// ---------------------------------------------------------------------------
// Formatters

namespace Formatters {

std::string def_int(std::int64_t n);
std::string def_string(const std::string& s);
std::string def_bool(bool b);

// "(" a "," b ")" without a blank after the comma.
template <class A, class B>
formatter<std::pair<A, B>> product(formatter<A> f, formatter<B> g) {
  return [f, g](const std::pair<A, B>& p) { return "(" + f(p.first) + "," + g(p.second) + ")"; };
}
template <class A, class B, class C>
formatter<std::tuple<A, B, C>> product3(formatter<A> f, formatter<B> g, formatter<C> h) {
  return [f, g, h](const std::tuple<A, B, C>& t) {
    return "(" + f(std::get<0>(t)) + "," + g(std::get<1>(t)) + "," + h(std::get<2>(t)) + ")";
  };
}
// n for absent; p + "(" + f(x) + ")" for present x.
template <class T>
formatter<std::optional<T>> option_format(std::string n, std::string p, formatter<T> f) {
  return [n, p, f](const std::optional<T>& o) { return o ? p + "(" + f(*o) + ")" : n; };
}

} // namespace Formatters

// ---------------------------------------------------------------------------
// Domains: a comparator with a formatter

template <class T>
struct domain {
  comparator<T> cmp;
  formatter<T> fmt;
};

namespace Domains {

template <class T>
domain<T> make(comparator<T> c, formatter<T> f) {
  return {std::move(c), std::move(f)};
}
template <class T>
const comparator<T>& compare(const domain<T>& d) {
  return d.cmp;
}
template <class T>
const formatter<T>& format(const domain<T>& d) {
  return d.fmt;
}
template <class A, class B>
domain<std::pair<A, B>> product(const domain<A>& d1, const domain<B>& d2) {
  return {Comparators::product(d1.cmp, d2.cmp), Formatters::product(d1.fmt, d2.fmt)};
}
// Absent prints "None", present x prints "Some(" f(x) ")".
template <class T>
domain<std::optional<T>> option_domain(const domain<T>& d) {
  return {Comparators::option_compare(d.cmp), Formatters::option_format<T>("None", "Some", d.fmt)};
}

} // namespace Domains

} // namespace Qorbasedata
