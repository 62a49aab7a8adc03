// Runs a program with arguments and an optional standard input text and
// collects its standard output, standard error and exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Testsupport {

struct program_result {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
};

// stdin_text absent: standard input is /dev/null. close_stdout: the program's
// standard output is a pipe whose reading end is closed before it starts.
program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::optional<std::string>& stdin_text = std::nullopt, bool close_stdout = false);

// run_program through /bin/sh, the program's descriptors redirected as the
// shell words say (for example "2>/dev/full" or ">&-" for a closed standard
// output); a redirected stream collects nothing.
program_result run_redirected(const std::string& path, const std::vector<std::string>& args,
                              const std::string& redirections);

// The text with every processor-time figure "<digits>.<2 digits> sec" written
// as "T sec", so that timing lines compare exactly.
std::string mask_times(const std::string& text);

} // namespace Testsupport
