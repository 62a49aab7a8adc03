// Command-line argument parsing: option tables whose entries may have several
// keys sharing one action and one help line, over a small option parser of
// this module's own, with a fixed help and error layout.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace Qorargs {

// Thrown after a help or error text was printed, in place of ending the
// process; `main` turns it into its exit status. It deliberately does not
// derive from std::exception, so that handlers for ordinary failures let it
// pass: no catch-all may turn it into another status.
class Exit {
public:
  explicit Exit(int status_) : status(status_) {}
  int status;
};

// Raised by an option action (or the anonymous-argument function) to reject
// its argument; the parser reports it as "<program>: <text>.".
class ActionError : public std::runtime_error {
public:
  explicit ActionError(const std::string& text) : std::runtime_error(text) {}
};

// What an option does and which following words it takes.
struct Unit {  // no argument
  std::function<void()> handler;
};
struct Set {  // no argument; handler(true)
  std::function<void(bool)> handler;
};
struct Clear {  // no argument; handler(false)
  std::function<void(bool)> handler;
};
struct Bool {  // one word, "true" or "false"
  std::function<void(bool)> handler;
};
struct String {  // one word, whatever it is
  std::function<void(const std::string&)> handler;
};
struct Int {  // one word, a decimal integer with optional sign
  std::function<void(std::int64_t)> handler;
};
struct Float {  // one word, a floating-point number
  std::function<void(double)> handler;
};
struct Rest {  // every remaining word, each handed over in order
  std::function<void(const std::string&)> handler;
};
using arg_action = std::variant<Unit, Set, Clear, Bool, String, Int, Float, Rest>;

// One option: its keys (the keys "", "-" and "--" are shown in the help but
// never matched), its action and its help text.
struct option_spec {
  std::vector<std::string> keys;
  arg_action action;
  std::string doc;
};
using spec_list = std::vector<option_spec>;

using anon_function = std::function<void(const std::string&)>;
using help_printer = std::function<void(const std::string& usage, const spec_list& specs)>;
using error_printer =
    std::function<void(const std::string& first_line, const std::string& usage, const spec_list& specs)>;

// Records the process's argument vector for `parse` and sets the process-wide
// position cell to 0. Called by the program's start-up.
void init(int argc, const char* const* argv);
// The position cell that `parse` starts from: the index of the last word
// consumed.
std::int64_t& current_position();

// Parses argv from the word after `current`, advancing it over every consumed
// word. Rules: a word beginning with "-" must be a key (the first entry with an
// equal key wins); failing that, a word key=value is the key with the value as
// its argument; "-help" and "--help" are help requests when no entry has them.
// Other words go to `anon`. A help request calls help(usage, specs), an option
// error calls error(first line, usage, specs); both then throw Exit{1}. Other
// failures of actions and of `anon` propagate.
void parseargv(std::int64_t& current, const std::vector<std::string>& argv, const spec_list& specs,
               const anon_function& anon, const std::string& usage, const help_printer& help,
               const error_printer& error);

// parseargv on the recorded process arguments with the process-wide cell.
void parse(const spec_list& specs, const anon_function& anon, const std::string& usage,
           const help_printer& help, const error_printer& error);
// parse with argprint_help and argprint_bad.
void parsedef(const spec_list& specs, const anon_function& anon, const std::string& usage);
// parseargv on "" followed by the words, from a fresh cell at 0.
void parsearr(const std::vector<std::string>& words, const spec_list& specs, const anon_function& anon,
              const std::string& usage, const help_printer& help, const error_printer& error);
// parsearr on the text split at every blank (empty words included).
void parsestr(const std::string& text, const spec_list& specs, const anon_function& anon, const std::string& usage,
              const help_printer& help, const error_printer& error);

// Standard output, unflushed: the usage text and "\n", then per spec "  " keys
// " " doc "\n", then "\n".
void argprint_help(const std::string& usage, const spec_list& specs);
// The keys joined with ", ".
std::string keys_format(const std::vector<std::string>& keys);
// first_line "\n\n" on standard output, then argprint_help.
void argprint_bad(const std::string& first_line, const std::string& usage, const spec_list& specs);

} // namespace Qorargs
