#include <csignal>
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "garvel/benchmarks/garvel.hpp"

namespace {

// Every error that reaches the top becomes one line on standard error.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

} // namespace

int main(int argc, char** argv) {
  // A closed output becomes a write failure with its own message.
  std::signal(SIGPIPE, SIG_IGN);
  int status = 0;
  try {
    Garvel::startup();
    status = Garvel::run(std::vector<std::string>(argv, argv + argc), std::cout);
  } catch (const Garvel::CTLException& e) {
    std::cerr << "Garvel.CTLException: " << one_line(e.what()) << '\n';
    status = 2;
  } catch (const CoAlgFormula::CoAlgException& e) {
    std::cerr << "CoAlgFormula.CoAlgException: " << one_line(e.what()) << '\n';
    status = 2;
  } catch (const std::bad_alloc&) {
    std::fputs("Out of memory.\n", stderr);
    status = 2;
  } catch (const std::exception& e) {
    std::cerr << one_line(e.what()) << '\n';
    status = 2;
  }
  std::cout.flush();
  if (!std::cout) {
    if (status != 2) std::cerr << "Cannot write to standard output.\n";
    status = 2;
  }
  return status;
}
