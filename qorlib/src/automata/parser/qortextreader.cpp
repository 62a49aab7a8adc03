/*
 * Loads inputs for the text readers and words their failures. A named input is refused if it is a
 * directory, then opened; input_text reads a stream whole into one buffer, which the scanner walks
 * by pointer. Positions are computed from such a pointer only when a failure is reported, so the
 * text must still be in memory then. The system's reason comes from errno, cleared before the
 * stream operation it is to explain.
 */
#include "qorlib/src/automata/parser/qortextreader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

namespace Qortextreader {

void check_header_count(std::int64_t n) {
  if (n < 0 || n > max_node_number)
    throw Qorexceptions::InvalidArgument("header count " + std::to_string(n) + " exceeds the limit of " +
                                         std::to_string(max_node_number));
}

void refuse_directory(const std::string& what, const std::string& name) {
  // With an error code the test does not throw: a missing name counts as no directory, and the
  // open that follows reports it.
  std::error_code ec;
  if (std::filesystem::is_directory(name, ec))
    throw Qorexceptions::Failure("Cannot read " + what + " '" + name + "': it is a directory.");
}

std::unique_ptr<std::ifstream> open_input_file(const std::string& what, const std::string& name) {
  refuse_directory(what, name);
  errno = 0;
  auto in = std::make_unique<std::ifstream>(name, std::ios::in | std::ios::binary);
  if (!in->is_open()) {
    // Saved before the message is built, since building it may change errno.
    const int e = errno;
    throw Qorexceptions::Failure("Cannot open " + what + " '" + name + "'" +
                                 (e != 0 ? std::string(": ") + std::strerror(e) : std::string()) + ".");
  }
  return in;
}

void check_standard_input(const std::string& what) {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode))
    throw Qorexceptions::Failure("Cannot read " + what + " from standard input: it is a directory.");
}

namespace {

[[noreturn]] void read_failure(int e) {
  throw Qorexceptions::Failure(std::string("Cannot read the input") +
                               (e != 0 ? std::string(": ") + std::strerror(e) : std::string()) + ".");
}

} // namespace

input_text::input_text(std::istream& in) {
  // The first byte is read before the stream's size is trusted: a directory
  // opened as a file fails here, while seeking to its end may report any
  // size at all.
  errno = 0;
  if (std::istream::traits_type::eq_int_type(in.peek(), std::istream::traits_type::eof())) {
    if (in.bad() || (&in == &std::cin && std::ferror(stdin))) read_failure(errno);
    return;
  }
  std::size_t capacity = 0;
  const std::istream::pos_type here = in.tellg();
  if (here != std::istream::pos_type(-1) && in.seekg(0, std::ios::end)) {
    const std::istream::pos_type last = in.tellg();
    in.seekg(here);
    if (last != std::istream::pos_type(-1) && last >= here) capacity = static_cast<std::size_t>(last - here);
  } else {
    // A failed seek leaves the stream in a failed state, in which the read below would deliver
    // nothing.
    in.clear();
  }
  // One more byte than the size, so a stream that is exactly as long as it
  // said is known to have ended after one read.
  capacity += 1;
  // A 100-byte file gets capacity 101, and the first read stops at 100, which ends the loop. A
  // stream that cannot seek starts with capacity 1, fills it, grows to 1 MiB and then doubles.
  for (;;) {
    if (size_ == capacity) {
      const std::size_t grown = capacity < (1u << 20) ? (1u << 20) : capacity * 2;
      std::unique_ptr<char[]> bigger(new char[grown]);
      if (size_ > 0) std::memcpy(bigger.get(), data_.get(), size_);
      data_ = std::move(bigger);
      capacity = grown;
    } else if (!data_) {
      data_.reset(new char[capacity]);
    }
    errno = 0;
    in.read(data_.get() + size_, static_cast<std::streamsize>(capacity - size_));
    size_ += static_cast<std::size_t>(in.gcount());
    if (in.bad()) read_failure(errno);
    if (size_ < capacity) break;  // end of input
  }
  // Standard input shares the C library's stream, which reports a failed
  // read as the end of input.
  if (&in == &std::cin && std::ferror(stdin)) read_failure(errno);
}

namespace {

position position_at(std::string_view text, const char* at, bool plus_end) {
  const char* b = text.data();
  const std::int64_t line = std::count(b, at, '\n');
  const char* line_start = at;
  while (line_start > b && line_start[-1] != '\n') --line_start;
  return position{line, static_cast<std::int64_t>(at - line_start) + (plus_end ? 1 : 0)};
}

} // namespace

position scanner::where() const { return position_at(whole(), p_, at_end_); }

void lexer_failure(std::string_view text, const char* at, bool unterminated) {
  // The pointer is at the start of the bad token, so the column counts only the bytes before it.
  const position pos = position_at(text, at, false);
  std::string what;
  if (unterminated) {
    what = "unterminated annotation";
  } else {
    const unsigned char c = static_cast<unsigned char>(*at);
    char buf[32];
    // Visible ASCII is shown as itself, other bytes in hex: a carriage return, which is not
    // skipped as a blank, reads 0x0d.
    if (c > 0x20 && c < 0x7f) std::snprintf(buf, sizeof buf, "unexpected character '%c'", c);
    else std::snprintf(buf, sizeof buf, "unexpected byte 0x%02x", c);
    what = buf;
  }
  throw Qorexceptions::Failure("Lexer failure: " + what + " at line " + std::to_string(pos.line) + ", column " +
                               std::to_string(pos.column));
}

std::string number_too_large(std::string_view digits) {
  constexpr std::size_t shown = 40;
  std::string d(digits.substr(0, shown));
  // Only the first 40 digits are quoted, which keeps the message short however long the number is.
  if (digits.size() > shown) d += "...";
  return "number too large: " + d;
}

} // namespace Qortextreader
