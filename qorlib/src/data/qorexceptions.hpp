// The foundation's failure kinds. Every area throws these (or kinds of its own
// derived from std::exception); what() is always the system's exact text.
#pragma once

#include <stdexcept>
#include <string>

namespace Qorexceptions {

// A missing key, element or value. Carries no text of its own.
class NotFound : public std::exception {
public:
  const char* what() const noexcept override { return "Not found"; }
};

// An argument outside what an operation accepts ("index out of bounds", ...).
class InvalidArgument : public std::invalid_argument {
public:
  explicit InvalidArgument(const std::string& text) : std::invalid_argument(text) {}
};

// A failure with a text ("impossible", "compare: functional value" is an
// InvalidArgument, ...).
class Failure : public std::runtime_error {
public:
  explicit Failure(const std::string& text) : std::runtime_error(text) {}
};

// Integer division or remainder by zero.
class DivisionByZero : public std::domain_error {
public:
  DivisionByZero() : std::domain_error("Division by zero") {}
};

// Explicit bounds check for indexed access, with the conventional text.
[[noreturn]] void index_out_of_bounds(const std::string& where = "");

} // namespace Qorexceptions
