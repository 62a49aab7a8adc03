/*
 * Small building blocks for tests that run the program: they compose argument lists and expected
 * texts, and read and write files. Most are independent of each other; run_masked builds on
 * run_program and mask_times, and only standard error is masked.
 */
#include "quillon/test/support/programhelpers.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace Testsupport {

program_result run_masked(const std::string& path, const std::vector<std::string>& args) {
  program_result r = run_program(path, args);
  r.err = mask_times(r.err);
  return r;
}

// Both operands are standard types, so argument-dependent lookup does not search Testsupport; code
// outside the namespace needs a using directive or declaration for it.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> opt(const std::string& o) {
  if (o.empty()) return {};
  return {"-opt", o};
}

std::string started(const std::string& procedure) {
  return "\nUsing " + procedure + "\nStarting procedure...\n\n";
}

// "a\nb\n\n" gives "b"; a text of nothing but newlines gives the empty string.
std::string last_line(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == '\n') t.pop_back();
  const auto nl = t.rfind('\n');
  return nl == std::string::npos ? t : t.substr(nl + 1);
}

TempFile::TempFile(const std::string& content) {
  std::string name = testing::TempDir() + "quillon_test_XXXXXX";
  // mkstemp replaces the X's in name itself and creates the file, so the name is already taken
  // when the stream reopens it to write.
  const int fd = mkstemp(name.data());
  if (fd < 0) throw std::runtime_error("mkstemp");
  close(fd);
  path = name;
  std::ofstream(path, std::ios::binary) << content;
}

TempFile::~TempFile() { std::remove(path.c_str()); }

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& content) {
  std::ofstream(p, std::ios::binary) << content;
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}

} // namespace Testsupport
