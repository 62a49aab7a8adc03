#include "qorlib/src/utils/qorargs.hpp"

#include <charconv>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "qorlib/src/data/qorexceptions.hpp"
#include "qorlib/src/data/qorstrings.hpp"

namespace Qorargs {

namespace {

struct ProgramArguments {
  bool recorded = false;
  std::vector<std::string> argv;
  std::int64_t position = 0;
};

ProgramArguments& program_arguments() {
  static ProgramArguments state;
  return state;
}

bool dropped_key(const std::string& k) { return k.empty() || k == "-" || k == "--"; }

// Word conversions of the actions; nullopt when the word does not convert.
std::optional<std::int64_t> to_int(const std::string& w) {
  const char* b = w.data();
  const char* e = b + w.size();
  if (b != e && *b == '+' && ++b != e && *b == '-') return std::nullopt;
  std::int64_t v = 0;
  const auto r = std::from_chars(b, e, v, 10);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<double> to_float(const std::string& w) {
  const char* b = w.data();
  const char* e = b + w.size();
  if (b != e && *b == '+' && ++b != e && *b == '-') return std::nullopt;
  double v = 0;
  const auto r = std::from_chars(b, e, v, std::chars_format::general);
  if (r.ec != std::errc() || r.ptr != e) return std::nullopt;
  return v;
}

std::optional<bool> to_bool(const std::string& w) {
  if (w == "true") return true;
  if (w == "false") return false;
  return std::nullopt;
}

// Outcome of the option parser: parsing finished, a help request, or an error
// whose text has a first line ending in "\n".
struct Outcome {
  enum Kind { Done, Help, Error } kind = Done;
  std::string text;
};

class Parser {
public:
  Parser(std::int64_t& current, const std::vector<std::string>& argv, const spec_list& specs,
         const anon_function& anon)
      : current_(current), argv_(argv), anon_(anon), program_(argv.empty() ? std::string() : argv[0]) {
    // Expansion in spec order and key order; emplace keeps the first entry,
    // so the first spec wins a shared key.
    for (const auto& s : specs)
      for (const auto& k : s.keys)
        if (!dropped_key(k)) entries_.emplace(k, &s.action);
  }

  Outcome run() {
    if (current_ < 0) throw Qorexceptions::InvalidArgument("Qorargs.parseargv: negative position");
    try {
      while (static_cast<std::uint64_t>(current_) + 1 < argv_.size()) {
        ++current_;
        const std::string& word = argv_[static_cast<std::size_t>(current_)];
        if (word.empty() || word[0] != '-') {
          if (anon_) anon_(word);
          continue;
        }
        if (auto it = entries_.find(word); it != entries_.end()) {
          if (auto o = apply(word, *it->second, std::nullopt); o.kind != Outcome::Done) return o;
          continue;
        }
        if (const auto eq = word.find('='); eq != std::string::npos) {
          const std::string key = word.substr(0, eq);
          if (auto it = entries_.find(key); it != entries_.end()) {
            if (auto o = apply(key, *it->second, word.substr(eq + 1)); o.kind != Outcome::Done) return o;
            continue;
          }
        }
        if (word == "-help" || word == "--help") return {Outcome::Help, ""};
        return error(": unknown option '" + word + "'.\n");
      }
    } catch (const ActionError& e) {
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
    if (attached) return std::move(*attached);
    if (static_cast<std::uint64_t>(current_) + 1 >= argv_.size()) return std::nullopt;
    ++current_;
    return argv_[static_cast<std::size_t>(current_)];
  }

  Outcome apply(const std::string& key, const arg_action& action, std::optional<std::string> attached) {
    const auto needs = [&] { return error(": option '" + key + "' needs an argument.\n"); };
    const auto flag = [&](auto&& run) -> Outcome {
      if (attached) return wrong(*attached, key, "no argument");
      run();
      return {};
    };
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
            return word("a string", [](const std::string& w) { return std::optional<std::string>(w); }, a.handler);
          } else if constexpr (std::is_same_v<A, Int>) {
            return word("an integer", to_int, a.handler);
          } else if constexpr (std::is_same_v<A, Float>) {
            return word("a float", to_float, a.handler);
          } else {
            static_assert(std::is_same_v<A, Rest>);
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
  std::unordered_map<std::string, const arg_action*> entries_;
};

} // namespace

void init(int argc, const char* const* argv) {
  auto& st = program_arguments();
  st.argv.clear();
  for (int i = 0; i < argc; ++i) st.argv.emplace_back(argv[i] ? argv[i] : "");
  st.recorded = true;
  st.position = 0;
}

std::int64_t& current_position() { return program_arguments().position; }

void parseargv(std::int64_t& current, const std::vector<std::string>& argv, const spec_list& specs,
               const anon_function& anon, const std::string& usage, const help_printer& help,
               const error_printer& error) {
  const Outcome o = Parser(current, argv, specs, anon).run();
  switch (o.kind) {
  case Outcome::Done:
    return;
  case Outcome::Help:
    if (help) help(usage, specs);
    throw Exit(1);
  case Outcome::Error:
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
  argv.emplace_back();
  argv.insert(argv.end(), words.begin(), words.end());
  std::int64_t current = 0;
  parseargv(current, argv, specs, anon, usage, help, error);
}

void parsestr(const std::string& text, const spec_list& specs, const anon_function& anon, const std::string& usage,
              const help_printer& help, const error_printer& error) {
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
  std::fwrite(out.data(), 1, out.size(), stdout);
}

void argprint_bad(const std::string& first_line, const std::string& usage, const spec_list& specs) {
  const std::string head = first_line + "\n\n";
  std::fwrite(head.data(), 1, head.size(), stdout);
  argprint_help(usage, specs);
}

} // namespace Qorargs
