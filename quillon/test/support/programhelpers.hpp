// The helpers that the tests of the built program share: runs with the times
// masked, argument lists, its banner, the last line of a text, temporary files
// and small file operations.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "quillon/test/support/run_program.hpp"

namespace Testsupport {

// run_program with the standard error's processor times masked (mask_times).
program_result run_masked(const std::string& path, const std::vector<std::string>& args);

// a followed by b.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// The words that pass the procedure option o: none for the empty option.
std::vector<std::string> opt(const std::string& o);

// The lines the program writes to standard error before anything else.
inline const std::string banner = "Quillon Prover 1.4\nWritten by the Quillon authors\n\n\n";
// The line after the formula was read, its time masked.
inline const std::string evaluated = "Evaluating formula... T sec\n";

// The lines that open the run of the decision procedure with this title.
std::string started(const std::string& procedure);

// The last line of text, trailing newlines ignored.
std::string last_line(const std::string& text);

// A fresh file in the test temporary folder ($TMPDIR, else /tmp) holding
// content; removed again when the object goes.
struct TempFile {
  std::string path;
  explicit TempFile(const std::string& content);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
};

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& content);

// The names of the entries of a folder, in the order the folder lists them.
std::vector<std::string> entries(const std::filesystem::path& dir);

} // namespace Testsupport
