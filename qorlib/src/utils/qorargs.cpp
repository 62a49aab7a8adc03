/*
 * Holds two command-line parsers that share the word converters to_int, to_float and to_bool. In
 * the first, parseargv builds a Parser for one run, which moves the caller's cursor over argv, and
 * turns the resulting Outcome into printing and Exit; parse, parsedef, parsearr and parsestr
 * choose the words, the cursor or the printers. The second, CustomArgs, keeps a tree of arguments
 * below an object's root and a flat table from full identifier to argument. register_argument
 * fills both, parse_arguments looks words up in the table and lets ParameterReader consume their
 * parameters, and cleanup makes the object idle again. init must have run before parse or
 * parsedef, which otherwise throw Failure.
 */
#include "qorlib/src/utils/qorargs.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"

namespace Qorargs {

namespace {

struct ProgramArguments {
  // Tells "init has not run" apart from an argument vector that was recorded but is empty.
  bool recorded = false;
  std::vector<std::string> argv;
  // Index of the last consumed word; 0 stands for the program name, so parsing begins at index 1.
  std::int64_t position = 0;
};

// The state is built on the first call, so it does not depend on the initialization order of other
// static objects.
ProgramArguments& program_arguments() {
  static ProgramArguments state;
  return state;
}

// The constructor of Parser leaves these keys out of its table, so the words "-" and "--" end as
// unknown options, while an empty word goes to the anonymous function.
bool dropped_key(const std::string& k) { return k.empty() || k == "-" || k == "--"; }

// Word conversions of the actions; nullopt when the word does not convert.
std::optional<std::int64_t> to_int(const std::string& w) {
  const char* b = w.data();
  const char* e = b + w.size();
  // std::from_chars takes no leading "+", so it is skipped by hand. The second test keeps "+-5"
  // from being read as -5; a lone "+" leaves an empty range, which from_chars rejects.
  if (b != e && *b == '+' && ++b != e && *b == '-') return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(b, e, v, 10);
  // Both tests are needed: ec catches words without digits and values outside 64 bits, ptr catches
  // trailing text such as the "x" of "12x".
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> to_float(const std::string& w) {
  const char* b = w.data();
  const char* e = b + w.size();
  if (b != e && *b == '+' && ++b != e && *b == '-') return std::nullopt;
  double v = 0;
  // The general format takes fixed and exponent notation, also "inf" and "nan", but no
  // hexadecimal: "0x10" stops after the "0" and fails the end test below.
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

// Exact match only: "True", "1" and the empty word do not convert.
std::optional<bool> to_bool(const std::string& w) {
  if (w == "true") return true;
  if (w == "false") return false;
  return std::nullopt;
}

// Outcome of the option parser: parsing finished, a help request, or an error
// whose text has a first line ending in "\n".
struct Outcome {
  // Done is the default, so returning {} means success throughout Parser.
  enum Kind { Done, Help, Error } kind = Done;
  std::string text;
};

// Keeps references to the cursor, argv and the anonymous function and pointers into the specs, so
// it must not outlive the call that supplied them.
class Parser {
public:
  Parser(std::int64_t& current, const std::vector<std::string>& argv, const spec_list& specs,
         const anon_function& anon)
      : current_(current), argv_(argv), anon_(anon), program_(argv.empty() ? std::string() : argv[0]) {
    // Expansion in option order and key order; emplace keeps the first entry,
    // so the first option wins a shared key.
    for (const auto& s : specs)
      for (const auto& k : s.keys)
        if (!dropped_key(k)) entries_.emplace(k, &s.action);
  }

  Outcome run() {
    // Tested before the unsigned casts below: -1 would wrap round to index 0 and treat the program
    // name as a word, and a lower value would end the loop silently.
    if (current_ < 0) throw Qorexceptions::InvalidArgument("Qorargs.parseargv: negative position");
    try {
      // Adding 1 on the left avoids computing size - 1, which would wrap for an empty argv. With
      // three words and a cursor of 0, the words 1 and 2 are handled and the cursor ends at 2.
      while (static_cast<std::uint64_t>(current_) + 1 < argv_.size()) {
        // Advanced before the word is handled, so callbacks see the index of their own word and an
        // exception leaves the cursor there. The loop rereads the caller's cell on each round, so
        // a callback that changes it moves the parse.
        ++current_;
        const std::string& word = argv_[static_cast<std::size_t>(current_)];
        if (word.empty() || word[0] != '-') {
          if (anon_) anon_(word);
          continue;
        }
        // The whole word is tried before any split, so a key that itself contains "=" wins over
        // the key=value reading.
        if (auto it = entries_.find(word); it != entries_.end()) {
          if (auto o = apply(word, *it->second, std::nullopt); o.kind != Outcome::Done) return o;
          continue;
        }
        // Splits at the first "=": "-o=a=b" gives the key "-o" and the value "a=b". "-o=" gives an
        // empty value, which still counts as attached.
        if (const auto eq = word.find('='); eq != std::string::npos) {
          const std::string key = word.substr(0, eq);
          if (auto it = entries_.find(key); it != entries_.end()) {
            if (auto o = apply(key, *it->second, word.substr(eq + 1)); o.kind != Outcome::Done) return o;
            continue;
          }
        }
        // Tested after the table, so that an option can define these keys itself. "--help=x" is
        // not a help request and ends as an unknown option.
        if (word == "-help" || word == "--help") return {Outcome::Help, ""};
        return error(": unknown option '" + word + "'.\n");
      }
    } catch (const ActionError& e) {
      // Catches a rejection from an option handler or from the anonymous function alike; with
      // program "prog" and text "bad size" the result is "prog: bad size." and a newline.
      return error(std::string(": ") + e.what() + ".\n");
    }
    return {};
  }

private:
  Outcome error(const std::string& rest) const { return {Outcome::Error, program_ + rest}; }

  Outcome wrong(const std::string& value, const std::string& key, const char* expected) const {
    return error(": wrong argument '" + value + "'; option '" + key + "' expects " + expected + ".\n");
  }

  // The option's argument: the attached value, else the next word.
  std::optional<std::string> take(std::optional<std::string>& attached) {
    // An attached value leaves the cursor alone, since it is part of the word already consumed.
    if (attached) return std::move(*attached);
    // The next word is taken whatever it looks like: in "-o -v" the option "-o" receives "-v" as
    // its argument.
    if (static_cast<std::uint64_t>(current_) + 1 >= argv_.size()) return std::nullopt;
    ++current_;
    return argv_[static_cast<std::size_t>(current_)];
  }

  // Runs one option. Actions without an argument go through flag, those with one word through
  // word, and Rest drains argv itself. The key is passed without any "=value" part, so messages
  // name the option alone.
  Outcome apply(const std::string& key, const arg_action& action, std::optional<std::string> attached) {
    const auto needs = [&] { return error(": option '" + key + "' needs an argument.\n"); };
    const auto flag = [&](auto&& run) -> Outcome {
      // Even an empty attached value is refused: "-v=" reports a wrong argument ''.
      if (attached) return wrong(*attached, key, "no argument");
      run();
      return {};
    };
    // Takes, converts and only then calls the handler, so a handler sees converted values only.
    // Without a handler the word is still consumed and checked. After a failed conversion the
    // cursor already stands on the rejected word.
    const auto word = [&](const char* expected, auto convert, auto&& handler) -> Outcome {
      auto w = take(attached);
      if (!w) return needs();
      auto v = convert(*w);
      if (!v) return wrong(*w, key, expected);
      if (handler) handler(*v);
      return {};
    };
    return std::visit(
        [&](const auto& a) -> Outcome {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, Unit>) {
            return flag([&] { if (a.handler) a.handler(); });
          } else if constexpr (std::is_same_v<A, Set>) {
            return flag([&] { if (a.handler) a.handler(true); });
          } else if constexpr (std::is_same_v<A, Clear>) {
            return flag([&] { if (a.handler) a.handler(false); });
          } else if constexpr (std::is_same_v<A, Bool>) {
            return word("a boolean", to_bool, a.handler);
          } else if constexpr (std::is_same_v<A, String>) {
            // This conversion yields a value for every word, so a String action can fail only for
            // want of an argument.
            return word("a string", [](const std::string& w) { return std::optional<std::string>(w); }, a.handler);
          } else if constexpr (std::is_same_v<A, Int>) {
            return word("an integer", to_int, a.handler);
          } else if constexpr (std::is_same_v<A, Float>) {
            return word("a float", to_float, a.handler);
          } else {
            // Stops compilation when a new alternative is added to arg_action without a branch
            // here.
            static_assert(std::is_same_v<A, Rest>);
            // An attached value is handed over first, then the remaining words, including those
            // that begin with "-". The cursor ends on the last word, which also ends the loop in
            // run.
            if (attached && a.handler) a.handler(*attached);
            while (static_cast<std::uint64_t>(current_) + 1 < argv_.size()) {
              ++current_;
              if (a.handler) a.handler(argv_[static_cast<std::size_t>(current_)]);
            }
            return {};
          }
        },
        action);
  }

  std::int64_t& current_;
  const std::vector<std::string>& argv_;
  const anon_function& anon_;
  std::string program_;
  // The keys of one option all point to the same action inside the caller's spec list.
  std::unordered_map<std::string, const arg_action*> entries_;
};

} // namespace

void init(int argc, const char* const* argv) {
  auto& st = program_arguments();
  // Cleared first, so that a second call replaces the recorded words instead of appending to them.
  st.argv.clear();
  // A null entry becomes an empty word, because a std::string cannot be built from a null pointer.
  for (int i = 0; i < argc; ++i) st.argv.emplace_back(argv[i] ? argv[i] : "");
  st.recorded = true;
  st.position = 0;
}

// The cell is writable and parse does not reset it: after a complete parse a second one finds no
// words until the position is set back to 0.
std::int64_t& current_position() { return program_arguments().position; }

void parseargv(std::int64_t& current, const std::vector<std::string>& argv, const spec_list& specs,
               const anon_function& anon, const std::string& usage, const help_printer& help,
               const error_printer& error) {
  const Outcome o = Parser(current, argv, specs, anon).run();
  switch (o.kind) {
  case Outcome::Done:
    return;
  case Outcome::Help:
    // A missing printer only suppresses the text; Exit is thrown all the same.
    if (help) help(usage, specs);
    throw Exit(1);
  case Outcome::Error:
    // Cuts the text before its newline, so the printer receives a bare line and adds its own line
    // ends.
    if (error) error(o.text.substr(0, o.text.find('\n')), usage, specs);
    throw Exit(1);
  }
}

void parse(const spec_list& specs, const anon_function& anon, const std::string& usage,
           const help_printer& help, const error_printer& error) {
  auto& st = program_arguments();
  if (!st.recorded) throw Qorexceptions::Failure("Qorargs.parse: the program's arguments were not recorded");
  parseargv(st.position, st.argv, specs, anon, usage, help, error);
}

void parsedef(const spec_list& specs, const anon_function& anon, const std::string& usage) {
  parse(specs, anon, usage, argprint_help, argprint_bad);
}

void parsearr(const std::vector<std::string>& words, const spec_list& specs, const anon_function& anon,
              const std::string& usage, const help_printer& help, const error_printer& error) {
  std::vector<std::string> argv;
  argv.reserve(words.size() + 1);
  // Fills the program-name slot that the parser skips. Being empty, it makes error texts start
  // with ": ".
  argv.emplace_back();
  argv.insert(argv.end(), words.begin(), words.end());
  std::int64_t current = 0;
  parseargv(current, argv, specs, anon, usage, help, error);
}

void parsestr(const std::string& text, const spec_list& specs, const anon_function& anon, const std::string& usage,
              const help_printer& help, const error_printer& error) {
  // An empty word from two adjacent blanks counts as a word: "-n  5" gives an Int option "-n" the
  // empty word, which is reported as a wrong argument.
  parsearr(Qorstrings::explode(text, ' '), specs, anon, usage, help, error);
}

std::string keys_format(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i];
  }
  return out;
}

void argprint_help(const std::string& usage, const spec_list& specs) {
  std::string out = usage + "\n";
  for (const auto& s : specs) {
    out += "  ";
    out += keys_format(s.keys);
    out += ' ';
    out += s.doc;
    out += '\n';
  }
  out += '\n';
  // Written by length in one call, so the text need not be a C string.
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void argprint_bad(const std::string& first_line, const std::string& usage, const spec_list& specs) {
  const std::string head = first_line + "\n\n";
  std::fwrite(head.data(), 1, head.size(), stdout);
  argprint_help(usage, specs);
}

namespace CustomArgs {

namespace {

using Qorexceptions::Failure;
using Qorexceptions::InvalidArgument;

// Changes only ASCII letters, independent of the locale; bytes of multi-byte characters stay as
// they are.
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Hands back the caller's own reference, so that the check can be used inside an expression.
const object_ref& need(const object_ref& o, const char* where) {
  if (!o) throw InvalidArgument(std::string(where) + ": no object given");
  return o;
}

// Whether the argument is still linked into its object's tree (a temporary
// argument is unlinked when its parse ends).
bool linked(const args_object& o, const argument_ref& a) {
  // Climbs to the root and checks at each step that the parent still lists the child. The parent
  // link alone proves nothing, as cleanup does not reset it when it removes a temporary argument.
  // The root itself counts as linked.
  for (argument_ref c = a; c != o.root;) {
    const argument_ref p = c->parent_argument.lock();
    if (!p) return false;
    const auto in = [&c](const std::vector<argument_ref>& v) { return std::find(v.begin(), v.end(), c) != v.end(); };
    if (!in(p->nested_arguments) && !in(p->temporary_nested_arguments)) return false;
    c = p;
  }
  return true;
}

// Arguments refer to their object weakly, since the object owns them and a strong link would form
// a cycle. The returned strong reference keeps the object alive while the caller works on it.
object_ref owner_of(const custom_argument& a) {
  object_ref o = a.owner.lock();
  if (!o) throw Failure("CustomArgs: the argument's object no longer exists");
  return o;
}

const std::string& first_prefix(const args_object& o) {
  if (o.prefixes.empty()) throw Failure("hd");
  return o.prefixes.front();
}

// True for top-level arguments and for the root itself.
bool is_root_argument_(const args_object& o, const custom_argument& a) {
  return a.parent_argument.lock() == o.root;
}

// The identifiers: a top-level argument's keys; below that, every parent
// identifier (last to first) followed by every key (last to first). Built
// top-down over the ancestor chain, without recursion.
std::vector<std::string> argument_idents_(const args_object& o, const argument_ref& a) {
  // The root has no identifiers; its parent link leads to itself, so it would otherwise count as a
  // top-level argument.
  if (a == o.root) return {};
  std::vector<const custom_argument*> chain;  // a, its parent, ..., the top-level ancestor
  for (const custom_argument* c = a.get();;) {
    chain.push_back(c);
    if (is_root_argument_(o, *c)) break;
    const argument_ref p = c->parent_argument.lock();
    if (!p) throw Failure("CustomArgs: the argument is no longer linked");
    c = p.get();
  }
  // Starts with the top-level ancestor's keys in their given order; the reversal applies only to
  // the levels below.
  std::vector<std::string> ids = chain.back()->keys;
  // Walks from the level below the top down to the argument. Parent keys a, b and own keys x, y
  // give "by", "bx", "ay", "ax". If a level has no keys, the result is empty.
  for (std::size_t level = chain.size() - 1; level-- > 0;) {
    const auto& keys = chain[level]->keys;
    std::vector<std::string> next;
    next.reserve(ids.size() * keys.size());
    for (auto pid = ids.rbegin(); pid != ids.rend(); ++pid)
      for (auto key = keys.rbegin(); key != keys.rend(); ++key) next.push_back(*pid + *key);
    ids = std::move(next);
  }
  return ids;
}

argument_ref make_root(const object_ref& o) {
  auto r = std::make_shared<custom_argument>();
  r->owner = o;
  r->category = default_category();
  r->long_help = [] { return std::string(); };
  r->arg_spec = UnitArg{[] {}};
  // The self-link is what makes is_root_argument_ true for the root; being weak, it does not keep
  // the root alive.
  r->parent_argument = r;
  return r;
}

// The argument a word names, or null for a plain word. Only the first prefix
// that the word starts with and is longer than is tried.
argument_ref classify(const args_object& o, const std::string& word) {
  // Registered keys are lowered in the same way, so both sides of the lookup agree. Only this copy
  // is lowered; callers keep the original word.
  const std::string w = o.ignore_case ? lower(word) : word;
  for (const auto& p : o.prefixes) {
    // A word equal to the prefix has nothing left to look up and does not match it. Prefix order
    // matters: with "-" before "--", the word "--all" is looked up as "-all".
    if (w.size() > p.size() && w.compare(0, p.size(), p) == 0) {
      const auto it = o.table.find(w.substr(p.size()));
      return it == o.table.end() ? nullptr : it->second;
    }
  }
  return nullptr;
}

// Reads an argument's parameters from words[p..] and returns the position
// after them.
class ParameterReader {
public:
  // The argument and the words are held by reference and must outlive the reader. p is the first
  // parameter: the word after the key, or the plain word itself for the empty-key argument.
  ParameterReader(const argument_ref& a, const std::vector<std::string>& words, std::size_t p)
      : a_(a), words_(words), q_(p), p_(p) {}

  std::size_t run() {
    // Checked before a word is read or a callback runs, so a refused repetition has no effects.
    if (a_->given && !a_->multiple) throw ArgsException(MultipleOccurrences{a_});
    // Set before reading, so callbacks already see the argument as given; cleanup resets it at the
    // end of the parse.
    a_->given = true;
    read(a_->arg_spec);
    return p_;
  }

private:
  std::int64_t taken() const { return static_cast<std::int64_t>(p_ - q_); }

  const std::string& take(const arg_type& t) {
    // The number of words taken so far is also the zero-based index of the missing one.
    if (p_ >= words_.size()) throw ArgsException(MissingParameter{a_, taken(), format_arg_type(t)});
    return words_[p_++];
  }

  [[noreturn]] void wrong(const std::string& w, const arg_type& t) const {
    // The bad word has already been taken, hence the -1: if the second word of a pair fails,
    // taken() is 2 and the index 1, which format_exception prints as #2.
    throw ArgsException(WrongParameter{a_, taken() - 1, w, format_arg_type(t)});
  }

  // V cannot be deduced and must be named by the caller. The word is consumed and checked even
  // when there is no callback.
  template <class V, class Convert, class Callback>
  void convert_word(const arg_type& t, Convert convert, const Callback& cb) {
    const std::string& w = take(t);
    const std::optional<V> v = convert(w);
    if (!v) wrong(w, t);
    if (cb) cb(*v);
  }

  // Nesting follows the argument's declared type, not the words.
  void read(const arg_type& t) {
    std::visit(
        [&](const auto& x) {
          using X = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<X, UnitArg>) {
            if (x.callback) x.callback();
          } else if constexpr (std::is_same_v<X, BoolArg>) {
            convert_word<bool>(t, to_bool, x.callback);
          } else if constexpr (std::is_same_v<X, StringArg>) {
            const std::string& w = take(t);
            if (x.callback) x.callback(w);
          } else if constexpr (std::is_same_v<X, IntArg>) {
            convert_word<std::int64_t>(t, to_int, x.callback);
          } else if constexpr (std::is_same_v<X, FloatArg>) {
            convert_word<double>(t, to_float, x.callback);
          } else if constexpr (std::is_same_v<X, OneOfArg>) {
            const std::string& w = take(t);
            // The first equal name wins. The comparison uses the word as typed, so case matters
            // here even when the object ignores case in keys.
            for (const auto& [name, cb] : x.options) {
              if (name == w) {
                if (cb) cb();
                // Leaves the visitor; without it a match would go on to the error below.
                return;
              }
            }
            wrong(w, t);
          } else if constexpr (std::is_same_v<X, TupleArg>) {
            // Each element's callback runs as soon as its word is read, so a tuple that fails on
            // its second word has already run the first callback. An empty tuple consumes nothing.
            for (const auto& e : x.elements) read(e);
          } else {
            static_assert(std::is_same_v<X, MultipleArg>);
            const std::int64_t remaining = static_cast<std::int64_t>(words_.size() - p_);
            // The peek function owns its words: a callback may keep it.
            const auto rest = std::make_shared<const std::vector<std::string>>(
                words_.begin() + static_cast<std::ptrdiff_t>(p_), words_.end());
            const peek_function peek = [rest](std::int64_t i) -> std::string {
              if (i < 0 || static_cast<std::uint64_t>(i) >= rest->size())
                throw InvalidArgument("CustomArgs: peek beyond the remaining words");
              return (*rest)[static_cast<std::size_t>(i)];
            };
            // Without a consume function the argument takes no words.
            const std::int64_t used = x.consume ? x.consume(remaining, peek) : 0;
            // The count comes from the callback. A negative or too large one would move the
            // position backwards or past the end, so it is refused as a misuse, not as a
            // command-line error.
            if (used < 0 || used > remaining)
              throw InvalidArgument("CustomArgs: a multiple argument consumed " + std::to_string(used) + " of " +
                                    std::to_string(remaining) + " words");
            p_ += static_cast<std::size_t>(used);
          }
        },
        static_cast<const arg_type_choice&>(t));
  }

  const argument_ref& a_;
  const std::vector<std::string>& words_;
  std::size_t q_;
  std::size_t p_;
};

// Every argument from the root, depth first, nested before temporary, each
// list newest first.
void check_post_conditions(const args_object& o) {
  std::vector<argument_ref> stack{o.root};
  while (!stack.empty()) {
    const argument_ref a = std::move(stack.back());
    stack.pop_back();
    // Applies to every argument in the tree: a required nested argument is demanded even when its
    // optional parent was not given. The first one met in this order is reported.
    if (!a->optional && !a->given) throw ArgsException(RequiredArgument{a});
    // The stack reverses the order, so temporary arguments are pushed before nested ones and each
    // list back to front.
    for (auto it = a->temporary_nested_arguments.rbegin(); it != a->temporary_nested_arguments.rend(); ++it)
      stack.push_back(*it);
    for (auto it = a->nested_arguments.rbegin(); it != a->nested_arguments.rend(); ++it) stack.push_back(*it);
  }
}

void forget_identifiers(args_object& o, const argument_ref& a) {
  for (const auto& id : argument_idents_(o, a)) {
    const auto it = o.table.find(id);
    // Erases an entry only when it belongs to this argument, so another argument under the same
    // identifier keeps its own.
    if (it != o.table.end() && it->second == a) o.table.erase(it);
  }
}

// Back to idle: no flags, no temporary arguments (nor anything under them).
void cleanup(args_object& o) {
  o.parsing = false;
  o.help_shown = false;
  std::vector<argument_ref> stack{o.root};
  while (!stack.empty()) {
    const argument_ref a = std::move(stack.back());
    stack.pop_back();
    a->given = false;
    // Permanent arguments stay in the tree and are only visited, since each may have gained
    // temporary ones during the parse.
    for (const auto& n : a->nested_arguments) stack.push_back(n);
    // Everything under a temporary argument goes with it.
    std::vector<argument_ref> gone(a->temporary_nested_arguments.begin(), a->temporary_nested_arguments.end());
    // Goes by index because the vector grows inside the loop, which would invalidate iterators.
    for (std::size_t i = 0; i < gone.size(); ++i) {
      // A copy, not a reference, because the insertions below may move the vector's storage.
      const argument_ref t = gone[i];
      t->given = false;
      // Identifiers are computed through the parent links. These still resolve, because gone holds
      // strong references and lists parents before their children.
      forget_identifiers(o, t);
      gone.insert(gone.end(), t->nested_arguments.begin(), t->nested_arguments.end());
      gone.insert(gone.end(), t->temporary_nested_arguments.begin(), t->temporary_nested_arguments.end());
    }
    // Done after the loop, which reads these lists to find the descendants. It also stops a handle
    // kept by a caller from holding a whole subtree.
    for (const auto& t : gone) t->temporary_nested_arguments.clear();
    a->temporary_nested_arguments.clear();
  }
}

// Stable bottom-up merge sort; well defined whatever the comparator says.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& v, Less less) {
  std::vector<T> buf(v.size());
  for (std::size_t width = 1; width < v.size(); width *= 2) {
    for (std::size_t lo = 0; lo < v.size(); lo += 2 * width) {
      // Both bounds are clamped for a short tail: with 5 elements and width 2, the last run is 4
      // to 5 with an empty right half and is simply copied.
      const std::size_t mid = std::min(lo + width, v.size()), hi = std::min(lo + 2 * width, v.size());
      // The merge takes the right element only when it is strictly smaller, so equal ones keep
      // their order. Each index is bounded by its own run, whatever less returns.
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) buf[k++] = v[i++];
      while (j < hi) buf[k++] = v[j++];
    }
    // Each pass writes to the buffer; swapping makes its result the next pass's input and leaves
    // the final order in v.
    v.swap(buf);
  }
}

std::string long_help_(const custom_argument& a) { return a.long_help ? a.long_help() : std::string(); }

void nice_print(const output_function& output, const std::string& text, std::int64_t indentation) {
  // The indentation is taken off the width before breaking, because indent adds it afterwards: 2
  // leaves 77 and 4 leaves 75.
  output(Qorstrings::indent(Qorstrings::break_(text, 79 - indentation, ' '), indentation, ' '));
}

} // namespace

// The text is built now because what() is noexcept and can only return a stored string. Formatting
// may itself fail, for example for an object without prefixes; that failure's text is then kept,
// so the command-line error still reaches the caller.
ArgsException::ArgsException(args_error e) : error_(std::move(e)) {
  try {
    text_ = format_exception(error_);
  } catch (const std::exception& failure) {
    text_ = failure.what();
  }
}

arg_category default_category() {
  // One shared cell for the whole process, so that comparing pointers with default_category()
  // works in register_argument and help_function.
  static const arg_category def = std::make_shared<category_cell>();
  return def;
}

arg_category new_category(const std::string& name, const std::string& description) {
  return std::make_shared<category_cell>(category_cell{name, description});
}

object_ref new_object(const std::string& title, const std::string& description, bool ignore_case,
                      std::vector<std::string> prefixes) {
  auto o = std::make_shared<args_object>();
  o->title = title;
  o->description = description;
  o->ignore_case = ignore_case;
  o->prefixes = std::move(prefixes);
  // Made after the object is held by a shared pointer, because the root stores a weak reference to
  // it.
  o->root = make_root(o);
  return o;
}

argument_ref register_argument(const object_ref& object, const argument_ref& parent, bool optional, bool multiple,
                               const arg_category& category, std::vector<std::string> keys, const std::string& doc,
                               std::function<std::string()> long_help, arg_type type) {
  need(object, "CustomArgs.register_argument");
  const argument_ref& up = parent ? parent : object->root;
  if (up->owner.lock() != object)
    throw InvalidArgument("CustomArgs.register_argument: the parent belongs to another object");
  // Refuses, for instance, a handle to a temporary argument kept from an earlier parse. These
  // checks all run before the object is changed.
  if (!linked(*object, up)) throw InvalidArgument("CustomArgs.register_argument: the parent is no longer registered");
  if (object->ignore_case)
    for (auto& k : keys) k = lower(std::move(k));
  auto a = std::make_shared<custom_argument>();
  a->owner = object;
  a->optional = optional;
  a->multiple = multiple;
  a->category = category ? category : default_category();
  a->keys = std::move(keys);
  a->parent_argument = up;
  a->doc = doc;
  a->long_help = long_help ? std::move(long_help) : [] { return std::string(); };
  a->arg_spec = std::move(type);
  // An argument registered from a callback during a parse goes to the temporary list, and cleanup
  // removes it when that parse ends.
  auto& list = object->parsing ? up->temporary_nested_arguments : up->nested_arguments;
  list.insert(list.begin(), a);
  // Records only the entries made by this call, so that the rollback leaves the other owner of a
  // clashing identifier alone.
  std::vector<std::string> added;
  for (const auto& id : argument_idents_(*object, a)) {
    // Full identifiers are compared, not keys: parent "ab" with key "c" clashes with parent "a"
    // and key "bc". The same key given twice in one call clashes with itself.
    if (object->table.count(id) != 0) {
      // Leave the object as it was before this call.
      for (const auto& done : added) object->table.erase(done);
      list.erase(std::find(list.begin(), list.end(), a));
      throw Failure("CustomArgs.register_argument: '" + id + "' already registered!");
    }
    object->table.emplace(id, a);
    added.push_back(id);
  }
  return a;
}

// Names an argument in messages and serves as its sort key in the help. With prefix "--" and keys
// out, o, a top-level argument gives "--out", but the same keys below "file" give "--fileo", since
// nested identifiers start with the last key.
std::string argument_ident(const argument_ref& argument) {
  const object_ref o = owner_of(*argument);
  const std::string& prefix = first_prefix(*o);
  const auto ids = argument_idents_(*o, argument);
  // Reached for the root and for arguments that have no identifiers because they, or an ancestor,
  // have no keys.
  if (ids.empty()) throw Failure("hd");
  return prefix + ids.front();
}

std::string format_arg_type(const arg_type& type) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, UnitArg>) return "unit";
        else if constexpr (std::is_same_v<X, BoolArg>) return "bool";
        else if constexpr (std::is_same_v<X, StringArg>) return "string";
        else if constexpr (std::is_same_v<X, IntArg>) return "int";
        else if constexpr (std::is_same_v<X, FloatArg>) return "float";
        else if constexpr (std::is_same_v<X, OneOfArg>) {
          // Spells out the choices, as this text becomes the expected part of an error: options
          // fast and slow give "one out of [fast, slow]".
          std::string out = "one out of [";
          for (std::size_t i = 0; i < x.options.size(); ++i) {
            if (i > 0) out += ", ";
            out += x.options[i].first;
          }
          return out + "]";
        } else if constexpr (std::is_same_v<X, TupleArg>) return "tuple";
        else return "multiple";
      },
      static_cast<const arg_type_choice&>(type));
}

// Stored indexes count from 0 and are printed from 1. Naming the argument goes through
// argument_ident, so this can throw Failure when the object has no prefixes or is gone.
std::string format_exception(const args_error& error) {
  return std::visit(
      [](const auto& x) -> std::string {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, UnknownArgument>) return "Unkown argument '" + x.word + "'.";
        else if constexpr (std::is_same_v<X, Message>) return x.text;
        else if constexpr (std::is_same_v<X, WrongParameter>)
          return "Argument " + argument_ident(x.argument) + " requires parameter #" + std::to_string(x.index + 1) +
                 " to be " + x.expected + ", but read '" + x.word + "'.";
        else if constexpr (std::is_same_v<X, MissingParameter>)
          return "Argument " + argument_ident(x.argument) + " requires parameter #" + std::to_string(x.index + 1) +
                 ".";
        else if constexpr (std::is_same_v<X, RequiredArgument>)
          return "Argument " + argument_ident(x.argument) + " required but not given.";
        else return "Multiple occurrences of argument " + argument_ident(x.argument) + ".";
      },
      error);
}

void parse_arguments(const object_ref& object, const std::vector<std::string>& words, std::int64_t start) {
  need(object, "CustomArgs.parse_arguments");
  if (start < 0) throw InvalidArgument("CustomArgs.parse_arguments: negative start index");
  // Refuses a nested parse from a callback, whose cleanup would clear the outer parse's flags and
  // temporary arguments. It stands before the try block so that this refusal does not trigger
  // cleanup itself.
  if (object->parsing) throw Failure("CustomArgs.parse_arguments: a parse of this object is under way");
  object->parsing = true;
  try {
    // A start beyond the last word skips the loop, but required arguments are still checked.
    std::size_t p = static_cast<std::size_t>(start);
    while (p < words.size()) {
      // Each word is looked up when its turn comes, so arguments registered by earlier callbacks
      // are already found. Words consumed as parameters are not looked up.
      if (const argument_ref a = classify(*object, words[p])) {
        p = ParameterReader(a, words, p + 1).run();
        continue;
      }
      const auto it = object->table.find("");
      if (it == object->table.end()) throw ArgsException(UnknownArgument{words[p]});
      // The plain word is the first parameter of the empty-key argument.
      const argument_ref anon = it->second;
      const std::size_t next = ParameterReader(anon, words, p).run();
      // A repeatable one that takes no word would meet this word forever.
      if (next == p && anon->multiple) throw ArgsException(UnknownArgument{words[p]});
      // When a non-repeatable argument took no word, the same word is looked up again; if it
      // reaches that argument once more, run raises MultipleOccurrences, so the loop still ends.
      p = next;
    }
    // Must come before cleanup, which clears the given flags it reads.
    check_post_conditions(*object);
  } catch (...) {
    // Idle again after any failure, so that the object can be reused.
    cleanup(*object);
    // Everything passes on, including Exit from a help argument, which is not a std::exception and
    // needs the catch-all above to get its cleanup.
    throw;
  }
  cleanup(*object);
}

void parse_arguments_with_error(const object_ref& object, const std::vector<std::string>& words, std::int64_t start,
                                const std::function<void(const args_error&)>& handler) {
  try {
    parse_arguments(object, words, start);
  } catch (const ArgsException& e) {
    // The object is idle by now, so the handler may parse or register again. Without a handler the
    // error is dropped; other exceptions are not caught here.
    if (handler) handler(e.error());
  }
}

// With the object and output bound, this fits the handler of parse_arguments_with_error.
void error_function(const object_ref& object, const output_function& output, const args_error& error) {
  need(object, "CustomArgs.error_function");
  output(object->title + "\n\n");
  output("Command Line Error. " + format_exception(error) + "\n");
  throw Exit(1);
}

void help_function(const object_ref& object, const output_function& output, std::int64_t remaining,
                   const peek_function& peek) {
  args_object& o = *need(object, "CustomArgs.help_function");
  if (o.help_shown) return;
  // Set before the target's callbacks can run below, so a help request from one of them returns at
  // once. cleanup resets it, so outside a parse a second call prints nothing until some parse of
  // the object has ended.
  o.help_shown = true;

  argument_ref target = o.root;
  std::int64_t consumed = 0;
  std::string asked;
  if (remaining > 0) {
    const std::string first = peek(0);
    if (argument_ref a = classify(o, first)) {
      target = std::move(a);
      consumed = 1;
      asked = first;
    } else {
      // An unmatched first word belongs to the empty-key argument as its parameter, so consumed
      // stays 0 and the word is read again below.
      const auto it = o.table.find("");
      if (it == o.table.end()) throw ArgsException(UnknownArgument{first});
      target = it->second;
    }
  }
  if (consumed < remaining) {
    std::vector<std::string> rest;
    for (std::int64_t i = consumed; i < remaining; ++i) rest.push_back(peek(i));
    // Runs the target's real callbacks on the remaining words, which lets them register temporary
    // arguments that the list below then shows. Words the target does not take are ignored. With
    // no words after the name, the target is not run.
    ParameterReader(target, rest, 0).run();
  }

  output(o.title + "\n\n");
  if (target == o.root) {
    output(o.description + "\n\n");
  } else {
    output("Help on " + asked + "\n\n");
    const std::string lh = long_help_(*target);
    output((lh.empty() ? target->doc : lh) + "\n\n");
  }

  // Only direct children are listed; deeper levels appear when help is asked for one of them.
  std::vector<argument_ref> list = target->nested_arguments;
  list.insert(list.end(), target->temporary_nested_arguments.begin(), target->temporary_nested_arguments.end());
  if (list.empty()) return;
  output("Options are\n");
  // Fetched after the early return, because it throws for an object without prefixes, which can
  // still print help when there is nothing to list.
  const std::string& prefix = first_prefix(o);

  struct Row {
    argument_ref argument;
    // Computed once per row, so the comparator does not rebuild identifiers.
    std::string ident;
  };
  std::vector<Row> rows;
  for (const auto& a : list) rows.push_back({a, argument_ident(a)});
  stable_merge_sort(rows, [](const Row& x, const Row& y) {
    // Sorting by category name groups the rows. The default category's empty name comes before any
    // non-empty one.
    if (x.argument->category != y.argument->category) return x.argument->category->name < y.argument->category->name;
    return x.ident < y.ident;
  });

  // Starts at the default category, so its rows get no heading; a heading is printed at each
  // change of category.
  arg_category current = default_category();
  for (const auto& row : rows) {
    const custom_argument& a = *row.argument;
    if (a.category != current) {
      current = a.category;
      nice_print(output, "\n" + current->description + "\n", 2);
    }
    std::string keys;
    bool first = true;
    for (const auto& id : argument_idents_(o, row.argument)) {
      if (!first) keys += ", ";
      first = false;
      keys += prefix + id;
    }
    std::string entry = Qorstrings::break_(keys, 20, ' ');
    // Pads the last line of the keys to 20 columns so that the help texts line up: a last line of
    // 5 gets 15 blanks, one of 20 or more gets none.
    const std::int64_t last = Qorstrings::last_line_length(entry);
    if (last < 20) entry.append(static_cast<std::size_t>(20 - last), ' ');
    entry += a.doc + "\n";
    // Rows under a category heading, itself indented by 2, are set 2 further in.
    nice_print(output, entry, a.category == default_category() ? 2 : 4);
  }
}

argument_ref register_help_function(const object_ref& object, std::vector<std::string> keys, const std::string& doc,
                                    std::function<std::string()> long_help, output_function output) {
  // The callback holds the object weakly: the object owns the argument.
  const std::weak_ptr<args_object> weak = object;
  // The return type must be spelled out: the body ends in a throw and has no return from which to
  // deduce it.
  MultipleArg help{[weak, output = std::move(output)](std::int64_t n, const peek_function& peek) -> std::int64_t {
    const object_ref o = weak.lock();
    if (!o) throw Failure("CustomArgs: the argument's object no longer exists");
    help_function(o, output, n, peek);
    // Ends the parse through parse_arguments, which cleans up and rethrows; no count of consumed
    // words is therefore needed.
    throw Exit(0);
  }};
  // Registered as optional, so that the final check does not demand a help request on every
  // command line.
  return register_argument(object, nullptr, true, false, nullptr, std::move(keys), doc, std::move(long_help),
                           std::move(help));
}

} // namespace CustomArgs

} // namespace Qorargs
