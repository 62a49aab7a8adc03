// The benchmark formula generator: building blocks, the 18 formula families,
// the printer of the main program's syntax and the command-line entry.
#pragma once

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "garvel/src/lib/coalgformula.hpp"

namespace Garvel {

using CoAlgFormula::formula;

// Refusals of the main program's printer.
class CTLException : public std::runtime_error {
public:
  explicit CTLException(const std::string& message) : std::runtime_error(message) {}
};

// A command line that cannot be carried out (an index that is no integer or
// is out of range); the program reports it on standard error.
class IndexError : public std::runtime_error {
public:
  explicit IndexError(const std::string& message) : std::runtime_error(message) {}
};

// ---------------------------------------------------------------------------
// Building blocks

std::vector<int> iota(int n);  // 1..n; refuses n < 1 (IndexError)
std::string name(const std::string& s, int i);
formula disjoin(const std::vector<formula>& fs);  // left fold of OR; FALSE when empty
formula conjoin(const std::vector<formula>& fs);  // left fold of AND; TRUE when empty
formula box(const std::string& v);                // AX over VAR v
formula diamond(const std::string& v);            // EX over VAR v
formula circle(const std::string& v);             // O over VAR v
formula fix(bool b, const std::string& x, formula f);
// Binders X_i .. X_bound around f, X_i innermost with polarity b (least
// fixpoint when true), alternating outward.
formula wrap(bool b, int i, int bound, formula f);
formula ag(formula f);
formula af(formula f);
bool isEven(int i);
bool isOdd(int i);

// ---------------------------------------------------------------------------
// Families (n >= 1)

formula linear_dpa_is_nba(int n);
formula neg_linear_dpa_is_nba(int n);
formula pg_even_odd(int n);
formula neg_pg_even_odd(int n);
formula pg_domgame(int n);
formula neg_pg_domgame(int n);
formula enpa_is_enba(int n);
formula neg_enpa_is_enba(int n);
formula enpa_to_enba(int n);
formula neg_enpa_to_enba(int n);
formula unpa_is_unba(int n);
formula neg_unpa_is_unba(int n);
formula unpa_to_unba(int n);
formula neg_unpa_to_unba(int n);
formula unpa_is_unba_dual(int n);
formula neg_unpa_is_unba_dual(int n);

// Parts of the counter families. k (the bits of the second counter) must lie
// in 0..max_counter_bits.
inline constexpr int max_counter_bits = 16;
formula early_init(const std::string& pfx, int m);
formula early_psi(int m, const std::string& pfx, int k);
formula early_c_n(int m, const std::string& pfx, int k);
formula early_c(const std::string& pfx, int m);
long long pow2(int j);
std::vector<bool> bitlist(int j, long long x);
formula early_bin(const std::string& pfx, int j, long long x);
formula early_theta(int k);
formula early_ac(int n, int a, int k);
formula early_caching_ac(int n, int a, int k);

// ---------------------------------------------------------------------------
// The main program's syntax

std::string exportQuillon(const formula& f);

// ---------------------------------------------------------------------------
// Command line

struct family {
  std::string id;
  std::function<formula(int)> build;
};

// In the order of the usage text; the last two are not listed there.
const std::vector<family>& family_table();

// The largest index accepted: the families grow quadratically in n.
inline constexpr int max_index = 1000;

void print_usage(std::ostream& out, const std::string& program);

// Runs the generator on the command line (program name first), writing the
// formula or the usage text to out; returns the exit status. Throws for the
// errors reported on standard error.
int run(const std::vector<std::string>& argv, std::ostream& out);

// Sets up the process-wide state of the generator and its formula library.
void startup();

} // namespace Garvel
