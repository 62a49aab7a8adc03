// Runs a program with arguments, standard input from /dev/null, and collects
// its standard output, standard error and exit status.
#pragma once

#include <string>
#include <vector>

namespace GarvelTest {

struct program_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
};

program_result run_program(const std::string& path, const std::vector<std::string>& args);

} // namespace GarvelTest
