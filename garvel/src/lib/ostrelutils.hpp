// General utilities of the formula library: list and array operations,
// combinators, a command-line option parser and the process-wide list of
// agent numbers of the coalition modalities.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace OstrelUtils {

// An absent optional value was asked for its content.
class No_value : public std::exception {
public:
  const char* what() const noexcept override { return "OstrelUtils.No_value"; }
};

// Lists and arrays are vectors here.

template <class T, class P>
bool any(P&& p, const std::vector<T>& a) {
  for (const T& x : a)
    if (p(x)) return true;
  return false;
}

template <class T, class P>
bool all(P&& p, const std::vector<T>& a) {
  return !any([&](const T& x) { return !p(x); }, a);
}

template <class T>
bool elem(const T& x, const std::vector<T>& a) {
  return any([&](const T& y) { return y == x; }, a);
}

template <class T>
bool included(const std::vector<T>& a, const std::vector<T>& b) {
  return all([&](const T& x) { return elem(x, b); }, a);
}

template <class T>
std::vector<T> uniq(const std::vector<T>& a) {
  std::vector<T> out;
  for (const T& x : a)
    if (out.empty() || !(out.back() == x)) out.push_back(x);
  return out;
}

template <class A, class B>
std::vector<std::pair<A, B>> zip(const std::vector<A>& l1, const std::vector<B>& l2) {
  std::vector<std::pair<A, B>> out;
  const std::size_t n = std::min(l1.size(), l2.size());
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(l1[i], l2[i]);
  return out;
}

// The longest list powerset and the most results combinations accept.
inline constexpr std::size_t max_powerset_length = 24;
inline constexpr std::size_t max_combinations = std::size_t{1} << 24;

// For x followed by rest: the sublists of rest, then the same with x in front.
template <class T>
std::vector<std::vector<T>> powerset(const std::vector<T>& l) {
  if (l.size() > max_powerset_length)
    throw std::length_error("OstrelUtils.powerset: list longer than " + std::to_string(max_powerset_length));
  std::vector<std::vector<T>> out{{}};
  for (auto it = l.rbegin(); it != l.rend(); ++it) {
    const std::size_t n = out.size();
    for (std::size_t i = 0; i < n; ++i) {
      std::vector<T> with{*it};
      with.insert(with.end(), out[i].begin(), out[i].end());
      out.push_back(std::move(with));
    }
  }
  return out;
}

template <class A, class B>
std::vector<std::pair<A, B>> prod(const std::vector<A>& l1, const std::vector<B>& l2) {
  std::vector<std::pair<A, B>> out;
  for (const A& x : l1)
    for (const B& y : l2) out.emplace_back(x, y);
  return out;
}

template <class T>
bool empty(const std::vector<T>& l) {
  return l.empty();
}

// One element of each list in turn; the empty list of lists gives no combination.
template <class T>
std::vector<std::vector<T>> combinations(const std::vector<std::vector<T>>& ls) {
  if (ls.empty()) return {};
  std::size_t total = 1;
  for (const auto& l : ls) {
    if (l.empty()) return {};
    if (total > max_combinations / l.size())
      throw std::length_error("OstrelUtils.combinations: more than " + std::to_string(max_combinations) +
                              " combinations");
    total *= l.size();
  }
  std::vector<std::vector<T>> out;
  for (const T& x : ls.back()) out.push_back({x});
  for (std::size_t k = ls.size() - 1; k-- > 0;) {
    std::vector<std::vector<T>> next;
    for (const T& x : ls[k])
      for (const auto& rest : out) {
        std::vector<T> c{x};
        c.insert(c.end(), rest.begin(), rest.end());
        next.push_back(std::move(c));
      }
    out = std::move(next);
  }
  return out;
}

// Pieces between runs of blanks, tabs and commas, each an int; a piece that
// is not an integer raises std::invalid_argument.
std::vector<int> intlist_of_string(const std::string& s);

// "[| " then f of each element followed by a blank, then "|]".
template <class T, class F>
std::string to_string(F&& f, const std::vector<T>& a) {
  std::string out = "[| ";
  for (const T& x : a) {
    out += f(x);
    out += ' ';
  }
  out += "|]";
  return out;
}

// Combinators.
template <class F, class G, class X>
auto compose(F&& f, G&& g, X&& x) {
  return f(g(std::forward<X>(x)));
}
template <class F, class A, class B>
auto flip(F&& f, A&& a, B&& b) {
  return f(std::forward<B>(b), std::forward<A>(a));
}
template <class X, class F>
auto eval(X&& x, F&& f) {
  return f(std::forward<X>(x));
}
template <class X>
X id(X x) {
  return x;
}
template <class T, class F>
void foreach_l(const std::vector<T>& l, F&& f) {
  for (const T& x : l) f(x);
}
template <class F>
void repeat(long long n, F&& f) {
  for (long long i = 0; i < n; ++i) f();
}
template <class T>
T fromSome(const std::optional<T>& o) {
  if (!o) throw No_value();
  return *o;
}

// The agent list (1 to 5 until changed).
const std::vector<int>& cl_get_agents();
// Stores the agents sorted ascending without duplicates.
void cl_set_agents(std::vector<int> agents);

// Creates the module's process-wide state (the default agent list).
void startup();

namespace Args {

class ParseError : public std::runtime_error {
public:
  explicit ParseError(const std::string& message) : std::runtime_error(message) {}
};

template <class V>
struct param_action {
  std::string name;  // display name of the parameter
  std::function<V(const std::string&, V)> apply;
};
template <class V>
struct flag_action {
  std::function<V(V)> apply;
};
template <class V>
using action = std::variant<param_action<V>, flag_action<V>>;

template <class V>
struct option {
  std::string long_name;
  std::optional<char> short_name;
  std::string help;
  action<V> act;
};

template <class V>
struct parse_ok {
  V value;
};
struct parse_error {
  std::string message;
};
template <class V>
using parse_result = std::variant<parse_ok<V>, parse_error>;

template <class V>
const option<V>& find(const std::string& name, const std::vector<option<V>>& options) {
  for (const auto& o : options)
    if (o.long_name == name) return o;
  throw ParseError("Unknown option " + name);
}

template <class V>
const option<V>& findShort(char c, const std::vector<option<V>>& options) {
  for (const auto& o : options)
    if (o.short_name && *o.short_name == c) return o;
  throw ParseError(std::string("Unknown option ") + c);
}

template <class V>
parse_result<V> parse(const std::vector<std::string>& argv, std::size_t start, const std::vector<option<V>>& options,
                      V init) {
  try {
    V v = std::move(init);
    for (std::size_t i = start; i < argv.size(); ++i) {
      const std::string& a = argv[i];
      const option<V>* o;
      if (a.size() > 2 && a.compare(0, 2, "--") == 0) o = &find(a.substr(2), options);
      else if (a.size() > 1 && a[0] == '-') o = &findShort(a[1], options);
      else throw ParseError("Unknown argument " + a);
      if (const auto* p = std::get_if<param_action<V>>(&o->act)) {
        if (i + 1 >= argv.size()) throw ParseError("Parameter missing for flag \xC2\xBB" + a + "\xC2\xAB");
        ++i;
        v = p->apply(argv[i], std::move(v));
      } else {
        v = std::get<flag_action<V>>(o->act).apply(std::move(v));
      }
    }
    return parse_ok<V>{std::move(v)};
  } catch (const ParseError& e) {
    return parse_error{e.what()};
  }
}

std::string padding(int n);
// A character written as a character literal's contents ('\n' as \n).
std::string escaped(char c);

template <class V>
void help(std::ostream& out, int indent, const std::vector<option<V>>& options) {
  for (const auto& o : options) {
    out << padding(indent) << "--" << o.long_name;
    if (o.short_name) out << ",-" << escaped(*o.short_name);
    if (const auto* p = std::get_if<param_action<V>>(&o.act)) out << ' ' << p->name;
    out << '\n';
    std::size_t from = 0;
    for (;;) {
      const std::size_t nl = o.help.find('\n', from);
      out << padding(indent + 2) << o.help.substr(from, nl == std::string::npos ? std::string::npos : nl - from)
          << '\n';
      if (nl == std::string::npos) break;
      from = nl + 1;
    }
  }
}

} // namespace Args

} // namespace OstrelUtils
