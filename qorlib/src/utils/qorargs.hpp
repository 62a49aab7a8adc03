// Command-line argument parsing: option tables whose entries may have several
// keys sharing one action and one help line, over a small option parser of
// this module's own, with a fixed help and error layout; and CustomArgs, a
// registry of typed, nestable arguments with categorised help.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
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

// Standard output, unflushed: the usage text and "\n", then per option "  " keys
// " " doc "\n", then "\n".
void argprint_help(const std::string& usage, const spec_list& specs);
// The keys joined with ", ".
std::string keys_format(const std::vector<std::string>& keys);
// first_line "\n\n" on standard output, then argprint_help.
void argprint_bad(const std::string& first_line, const std::string& usage, const spec_list& specs);

// A declarative argument registry: typed arguments with keys, help texts,
// categories and nesting, registered on an object and parsed from a word
// array. Help and error reports throw Exit (status 0 after help, 1 after an
// error) in place of ending the process.
namespace CustomArgs {

// Categories are told apart by identity.
struct category_cell {
  std::string name;
  std::string description;
};
using arg_category = std::shared_ptr<category_cell>;

// The category with empty name and description, shared by all objects.
arg_category default_category();
arg_category new_category(const std::string& name, const std::string& description);

// Argument types: how many following words an argument reads and what its
// callback receives.
struct arg_type;
using peek_function = std::function<std::string(std::int64_t)>;
struct UnitArg {
  std::function<void()> callback;
};
struct BoolArg {  // "true" or "false"
  std::function<void(bool)> callback;
};
struct StringArg {
  std::function<void(const std::string&)> callback;
};
struct IntArg {  // decimal, optional sign
  std::function<void(std::int64_t)> callback;
};
struct FloatArg {
  std::function<void(double)> callback;
};
struct OneOfArg {  // the word must equal one of the names
  std::vector<std::pair<std::string, std::function<void()>>> options;
};
struct TupleArg {  // the element types in turn
  std::vector<arg_type> elements;
};
// (remaining word count, peek at word i of them) -> number of words consumed,
// between 0 and the remaining count.
struct MultipleArg {
  std::function<std::int64_t(std::int64_t, const peek_function&)> consume;
};
using arg_type_choice = std::variant<UnitArg, BoolArg, StringArg, IntArg, FloatArg, OneOfArg, TupleArg, MultipleArg>;
struct arg_type : arg_type_choice {
  using arg_type_choice::arg_type_choice;
};

struct args_object;
struct custom_argument;
using object_ref = std::shared_ptr<args_object>;
using argument_ref = std::shared_ptr<custom_argument>;
using output_function = std::function<void(const std::string&)>;

// One registered argument. Change it only through the operations below.
struct custom_argument {
  std::weak_ptr<args_object> owner;
  bool optional = true;
  bool multiple = false;
  arg_category category;
  std::vector<std::string> keys;                        // lower case when the owner ignores case
  std::weak_ptr<custom_argument> parent_argument;       // the root's is the root itself
  std::vector<argument_ref> nested_arguments;           // registered while idle, newest first
  std::vector<argument_ref> temporary_nested_arguments; // registered while parsing, newest first
  std::string doc;
  std::function<std::string()> long_help;               // "" means none
  arg_type arg_spec;
  bool given = false;
};

struct args_object {
  bool parsing = false;
  bool help_shown = false;
  std::string title;
  std::string description;
  bool ignore_case = false;
  std::vector<std::string> prefixes;  // tried in order
  argument_ref root;
  std::unordered_map<std::string, argument_ref> table;  // identifier -> argument
};

// Command-line problems.
struct UnknownArgument {
  std::string word;
};
struct Message {
  std::string text;
};
struct WrongParameter {
  argument_ref argument;
  std::int64_t index;  // from 0
  std::string word;
  std::string expected;
};
struct MissingParameter {
  argument_ref argument;
  std::int64_t index;
  std::string expected;
};
struct RequiredArgument {
  argument_ref argument;
};
struct MultipleOccurrences {
  argument_ref argument;
};
using args_error =
    std::variant<UnknownArgument, Message, WrongParameter, MissingParameter, RequiredArgument, MultipleOccurrences>;

class ArgsException : public std::exception {
public:
  explicit ArgsException(args_error e);
  const char* what() const noexcept override { return text_.c_str(); }
  const args_error& error() const { return error_; }

private:
  args_error error_;
  std::string text_;
};

object_ref new_object(const std::string& title, const std::string& description, bool ignore_case,
                      std::vector<std::string> prefixes);

// A null parent means the top level, a null category the default one. An
// identifier that is already registered is a failure, and the registration
// is then undone.
argument_ref register_argument(const object_ref& object, const argument_ref& parent, bool optional, bool multiple,
                               const arg_category& category, std::vector<std::string> keys, const std::string& doc,
                               std::function<std::string()> long_help, arg_type type);

// The first prefix followed by the first identifier; without prefixes a
// failure "hd".
std::string argument_ident(const argument_ref& argument);
std::string format_arg_type(const arg_type& type);
std::string format_exception(const args_error& error);

// Parses words from the start index. Command-line problems raise
// ArgsException; the object is idle again afterwards, whatever happened.
void parse_arguments(const object_ref& object, const std::vector<std::string>& words, std::int64_t start);
// parse_arguments, handing an ArgsException's error to the handler.
void parse_arguments_with_error(const object_ref& object, const std::vector<std::string>& words, std::int64_t start,
                                const std::function<void(const args_error&)>& handler);

// Writes the title and "Command Line Error. " with the error's text, then
// throws Exit{1}.
[[noreturn]] void error_function(const object_ref& object, const output_function& output, const args_error& error);
// Prints the help on the root or on the argument named by the first of the
// remaining words; once per parse.
void help_function(const object_ref& object, const output_function& output, std::int64_t remaining,
                   const peek_function& peek);
// A top-level optional argument that prints the help and throws Exit{0}.
argument_ref register_help_function(const object_ref& object, std::vector<std::string> keys, const std::string& doc,
                                    std::function<std::string()> long_help, output_function output);

} // namespace CustomArgs

} // namespace Qorargs
