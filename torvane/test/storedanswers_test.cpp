// Stored answers: every solver of the registry on a fixed set of games, and
// the universal solver's messages at library verbosities 1 to 3, compared
// byte for byte with texts recorded from the library. A change of the frame
// the solvers run in (preprocessing, decomposition, attractors, the back-end
// boundary, the compact engine) that alters an answer or a message shows
// here, game by game.
//
// The games: small random games made from fixed seeds by the test support
// (as the brute-force, strategy-checker and cross-solver tests draw them),
// and larger games of several shapes. Those the text format can hold are
// stored as files; those with dead ends (which the format cannot write) or
// with undefined slots at the end (which the reader drops) are made by the
// generators below from fixed seeds. Each run goes through the registry as
// a user's does (the factory without arguments, the solver on a fresh copy
// of the game, library verbosity 1), with the process-wide generator
// reseeded to a fixed seed before it.
//
// Stored texts, in torvane/test/data/storedanswers/:
//   games/NAME.gm         the larger games kept as files
//   answers/SOLVER.txt    the solver's answer on each of its games
//   messages/SOLVER.txt   what a run writes on a few small games at
//                         verbosities 1-3, processor times masked
// An answer is one line per 64 nodes: the first node, a winner per node
// ("0", "1", "." for none) and, where the answer is reproducible, the choice
// per node ("-" for none, else the place of the chosen node among the node's
// successors in ascending order, 0-9a-zA-Z), which determines the solution
// file byte for byte. The game line carries a fingerprint of the game, so
// that a changed generator is told apart from a changed answer, and says
// "exact" or "winners". Recording runs each solver twice at the fixed seed
// and once at another one (the head line counts the answers the other seed
// changes): an answer that two runs at the same seed do not reproduce, and
// every answer of a solver that seeds the generator from the system itself,
// is stored as winners only, and its strategy is checked instead.
//
// To re-record after a change meant to alter answers or texts:
//   STORED_ANSWERS_RECORD=1 build/release/torvane/torvane_storedanswers_test
// then review `git diff torvane/test/data/storedanswers`. A game file is
// written only when it is missing: delete it to make it anew.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "qorlib/src/data/qormaths.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/paritygame/solverregistry.hpp"
#include "torvane/src/torvane/basics.hpp"
#include "torvane/test/support/bruteforce.hpp"
#include "torvane/test/support/gamegen.hpp"
#include "torvane/test/support/librarystartup.hpp"
#include "torvane/test/support/solvercheck.hpp"
#include "torvane/test/support/strategycheck.hpp"

#ifndef STORED_ANSWERS_DIR
#error "STORED_ANSWERS_DIR names the folder of the stored texts"
#endif

using namespace Paritygame;
using Qormaths::RandomUtils::draw_below;

namespace {

constexpr std::uint64_t run_seed = 3407;   // before every run
constexpr std::uint64_t other_seed = 3413; // the recorder's check of seed dependence

const std::filesystem::path data_dir = STORED_ANSWERS_DIR;

bool recording() {
  const char* v = std::getenv("STORED_ANSWERS_RECORD");
  return v != nullptr && *v != '\0' && std::string(v) != "0";
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::uint64_t fingerprint(const paritygame& g) {
  std::uint64_t h = 14695981039346656037ull; // FNV-1a over the game's text
  for (unsigned char c : game_to_string(g)) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string hex(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// ---------------------------------------------------------------------------
// The games

struct named_game {
  std::string name;
  paritygame game;
  bool small; // brute force can solve it
};

// Small games as the brute-force tests draw them.
void add_brute_force_games(std::vector<named_game>& out) {
  Qormaths::RandomUtils::seed(101);
  for (int round = 0; round < 80; ++round) {
    paritygame g = round % 4 == 0 ? Gamegen::random_game(1 + static_cast<int>(draw_below(10)), 5, 0, 3)
                                  : Solvercheck::small_game();
    out.push_back({"bf" + std::to_string(round), std::move(g), true});
  }
}

// Strongly connected games as the strategy-checker tests draw them.
void add_strategy_check_games(std::vector<named_game>& out) {
  Qormaths::RandomUtils::seed(303);
  for (int round = 0; round < 30; ++round) {
    const int n = 2 + static_cast<int>(draw_below(14));
    out.push_back({"sc" + std::to_string(round), Gamegen::random_scc_game(n, 1 + draw_below(6), 1, 3), true});
  }
}

// Games of a few hundred nodes as the cross-solver tests draw them.
void add_cross_solver_games(std::vector<named_game>& out) {
  Qormaths::RandomUtils::seed(103);
  struct shape {
    int n;
    priority max_prio;
    int dmin, dmax;
    bool scc;
  } shapes[] = {{40, 3, 0, 3, false}, {100, 20, 1, 4, true}, {300, 5, 1, 3, true}, {300, 300, 0, 5, false}};
  int k = 0;
  for (const shape& s : shapes) {
    paritygame g = s.scc ? Gamegen::random_scc_game(s.n, s.max_prio, s.dmin, s.dmax)
                         : Gamegen::random_game(s.n, s.max_prio, s.dmin, s.dmax);
    out.push_back({"cs" + std::to_string(k++) + "-" + std::to_string(s.n), std::move(g), false});
  }
}

// The larger games. Those kept as files are made by these generators only
// when a file is missing: the files, not the generators, are the fixed set.
paritygame ladder(int n) {
  paritygame g = pg_create(n);
  for (node i = 0; i < n; ++i) {
    pg_set_priority(g, i, i);
    pg_set_owner(g, i, i % 2);
  }
  for (node i = 0; i < n; ++i) {
    if (i + 1 < n) pg_add_edge(g, i, i + 1);
    if (i > 0) pg_add_edge(g, i, i - 1);
  }
  return g;
}

paritygame with_self_loops(int n) {
  paritygame g = Gamegen::random_game(n, 12, 1, 3);
  for (node i = 0; i < n; ++i)
    if (draw_below(3) == 0) pg_add_edge(g, i, i);
  return g;
}

// Components inside components: a block of level l is k blocks of level
// l - 1 on a cycle through a hub whose priority tops everything inside, with
// edges from earlier to later blocks; a leaf is a random strongly connected
// game of low priorities.
void nested_block(paritygame& g, int level, int k, int leaf, node& next, node& entry, node& exit) {
  if (level == 0) {
    const node first = next;
    next += leaf;
    for (node v = first; v < next; ++v) {
      pg_set_priority(g, v, draw_below(6));
      pg_set_owner(g, v, static_cast<player>(draw_below(2)));
      pg_add_edge(g, v, v + 1 < next ? v + 1 : first);
      for (int e = static_cast<int>(draw_below(3)); e > 0; --e)
        pg_add_edge(g, v, first + static_cast<node>(draw_below(leaf)));
    }
    entry = first;
    exit = next - 1;
    return;
  }
  const node hub = next++;
  pg_set_priority(g, hub, 6 + 2 * level + draw_below(2));
  pg_set_owner(g, hub, static_cast<player>(draw_below(2)));
  std::vector<std::pair<node, node>> parts;
  for (int i = 0; i < k; ++i) {
    node en = 0, ex = 0;
    nested_block(g, level - 1, k, leaf, next, en, ex);
    parts.emplace_back(en, ex);
  }
  for (int i = 0; i < k; ++i) {
    pg_add_edge(g, hub, parts[static_cast<std::size_t>(i)].first);
    pg_add_edge(g, parts[static_cast<std::size_t>(i)].second, hub);
    if (i + 1 < k)
      pg_add_edge(g, parts[static_cast<std::size_t>(i)].second, parts[static_cast<std::size_t>(i + 1)].first);
  }
  entry = hub;
  exit = hub;
}

paritygame nested(int levels, int k, int leaf) {
  int n = leaf;
  for (int l = 1; l <= levels; ++l) n = 1 + k * n;
  paritygame g = pg_create(n);
  node next = 0, en = 0, ex = 0;
  nested_block(g, levels, k, leaf, next, en, ex);
  return g;
}

// A long chain of small components, each with edges into the next few.
paritygame chain_of_components(int count, int size) {
  const int n = count * size;
  paritygame g = pg_create(n);
  for (node v = 0; v < n; ++v) {
    pg_set_priority(g, v, draw_below(10));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  for (int c = 0; c < count; ++c) {
    const node first = c * size;
    for (node v = first; v < first + size; ++v) {
      pg_add_edge(g, v, v + 1 < first + size ? v + 1 : first);
      if (draw_below(2) == 0) pg_add_edge(g, v, first + static_cast<node>(draw_below(size)));
    }
    for (int e = 0; e < 2 && c + 1 < count; ++e) {
      const int to = c + 1 + static_cast<int>(draw_below(std::min(3, count - c - 1)));
      pg_add_edge(g, first + static_cast<node>(draw_below(size)), to * size + static_cast<node>(draw_below(size)));
    }
  }
  return g;
}

// Blocks that the universal solver's special cases settle (one player's
// nodes only, priorities of one parity) between blocks that need the back
// end, with edges from blocks to later blocks and a few dead ends.
paritygame special_blocks(int count, int size) {
  const int n = count * size;
  paritygame g = pg_create(n);
  for (int b = 0; b < count; ++b) {
    const int kind = b % 4;
    const player one_owner = static_cast<player>(draw_below(2));
    const int parity = static_cast<int>(draw_below(2));
    const node first = b * size;
    for (node v = first; v < first + size; ++v) {
      priority p = draw_below(8);
      if (kind == 1) p = 2 * draw_below(4) + parity;
      pg_set_priority(g, v, p);
      pg_set_owner(g, v, kind == 0 ? one_owner : static_cast<player>(draw_below(2)));
    }
    for (node v = first; v < first + size; ++v) {
      if (kind == 3 && v == first + size - 1) continue; // a dead end
      pg_add_edge(g, v, v + 1 < first + size ? v + 1 : first);
      if (draw_below(2) == 0) pg_add_edge(g, v, first + static_cast<node>(draw_below(size)));
      if (b + 1 < count && draw_below(8) == 0)
        pg_add_edge(g, v,
                    (b + 1 + static_cast<int>(draw_below(count - b - 1))) * size + static_cast<node>(draw_below(size)));
    }
  }
  return g;
}

// Every fourth slot and the last one are left undefined.
paritygame with_undefined_slots(int n) {
  paritygame g = pg_create(n);
  auto defined = [n](node v) { return v % 4 != 3 && v != n - 1; };
  std::vector<node> live;
  for (node v = 0; v < n; ++v)
    if (defined(v)) live.push_back(v);
  for (node v : live) {
    pg_set_priority(g, v, draw_below(9));
    pg_set_owner(g, v, static_cast<player>(draw_below(2)));
  }
  for (node v : live)
    for (int e = static_cast<int>(draw_below(3)); e >= 0; --e)
      pg_add_edge(g, v, live[static_cast<std::size_t>(draw_below(static_cast<std::int64_t>(live.size())))]);
  return g;
}

struct stored_shape {
  const char* name;
  std::uint64_t seed;
  paritygame (*make)();
  bool file; // the text format holds no dead ends: games with them are made anew each time
};

const stored_shape stored_shapes[] = {
    {"random-1000", 5101, [] { return Gamegen::random_game(1000, 40, 1, 4); }, true},
    {"scc-800", 5102, [] { return Gamegen::random_scc_game(800, 10, 1, 3); }, true},
    {"deadends-800", 5103, [] { return Gamegen::random_game(800, 8, 0, 3); }, false},
    {"selfloops-800", 5104, [] { return with_self_loops(800); }, true},
    {"manyprios-600", 5105, [] { return Gamegen::random_scc_game(600, 600, 1, 3); }, true},
    {"nested-661", 5106, [] { return nested(3, 4, 10); }, true},
    {"ladder-800", 5107, [] { return ladder(800); }, true},
    {"chain-800", 5108, [] { return chain_of_components(160, 5); }, true},
    {"special-800", 5109, [] { return special_blocks(32, 25); }, false},
    {"undefined-600", 5110, [] { return with_undefined_slots(600); }, false},
};

// As the main program's library back end converts a game read.
paritygame read_game(const std::filesystem::path& p) {
  const std::string text = read_file(p);
  if (text.empty()) throw std::runtime_error("no game file " + p.string());
  const Qorgameparser::flat_pg fg = Qorgameparser::parse_flat_pg(text, false);
  return pg_init_slots(static_cast<int>(fg.nodes.size()), [&fg](node i) {
    const Qorgameparser::flat_pg_node& x = fg.nodes[static_cast<std::size_t>(i)];
    if (x.priority < 0) return slot_source{-1, -1, nullptr, nullptr};
    return slot_source{x.priority, x.owner == 0 ? 0 : 1, fg.successors_begin(x), fg.successors_end(x)};
  });
}

std::vector<named_game> stored_games() {
  std::vector<named_game> out;
  for (const stored_shape& s : stored_shapes) {
    if (!s.file) {
      Qormaths::RandomUtils::seed(s.seed);
      out.push_back({s.name, s.make(), false});
      continue;
    }
    const std::filesystem::path p = data_dir / "games" / (std::string(s.name) + ".gm");
    if (recording() && !std::filesystem::exists(p)) {
      Qormaths::RandomUtils::seed(s.seed);
      write_file(p, game_to_string(s.make()));
    }
    out.push_back({s.name, read_game(p), false});
  }
  return out;
}

const std::vector<named_game>& all_games() {
  static const std::vector<named_game> games = [] {
    std::vector<named_game> g;
    add_brute_force_games(g);
    add_strategy_check_games(g);
    add_cross_solver_games(g);
    for (named_game& s : stored_games()) g.push_back(std::move(s));
    return g;
  }();
  return games;
}

// ---------------------------------------------------------------------------
// The solvers and the games each gets

// Every solver gets every game but those named here: games on which it is
// exponential or slow, so that the whole test stays short, under the
// sanitizer too.
struct solver_case {
  const char* id;
  const char* skipped; // game names, each followed by a blank
  // The solver seeds the generator from the system at each run: its
  // choices cannot be reproduced, only its winners.
  bool seeds_itself = false;
};

const solver_case solver_cases[] = {
    {"bigstep", "random-1000 ladder-800 "},
    {"dominiondec", ""},
    {"fpiter", "random-1000 manyprios-600 "},
    {"genetic", "scc-800 "},
    {"guessstrategy", ""},
    {"modelchecker", "random-1000 "},
    {"optstratimprov", ""},
    {"policyiter", ""},
    {"prioprom", ""},
    {"priopromdel", ""},
    {"priopromdeluniv", ""},
    {"priopromplus", ""},
    {"priopromplusuniv", ""},
    {"priopromrec", ""},
    {"priopromrecuniv", ""},
    {"priopromuniv", ""},
    {"recursive", ""},
    // The SAT-based ones and the discounted reduction get the games whose
    // components stay small.
    {"rurive", "random-1000 ladder-800 "},
    {"satsolve", "cs2-300 random-1000 scc-800 manyprios-600 nested-661 ladder-800 undefined-600 "},
    {"smallprog", "random-1000 "},
    {"stratimprdisc", "random-1000 ladder-800 "},
    {"stratimprloc2", ""},
    {"stratimprlocal", "ladder-800 ", true},
    {"stratimprove", ""},
    {"stratimprsat", "cs2-300 random-1000 scc-800 manyprios-600 nested-661 ladder-800 undefined-600 "},
};

bool gets(const solver_case& c, const named_game& ng) {
  return std::string(c.skipped).find(ng.name + ' ') == std::string::npos;
}

std::string case_name(const testing::TestParamInfo<solver_case>& info) { return info.param.id; }
void PrintTo(const solver_case& c, std::ostream* os) { *os << c.id; }

solver_result run(const solver& s, const paritygame& g, std::uint64_t seed) {
  paritygame copy = pg_copy(g);
  Qormaths::RandomUtils::seed(seed);
  return s(copy);
}

const char choice_digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

char choice_char(const paritygame& g, node v, int chosen) {
  if (chosen < 0) return '-';
  if (g[v].priority < 0) return '!';
  int k = 0;
  for (node w : g[v].successors) {
    if (w == chosen) return k < 62 ? choice_digits[k] : '!';
    ++k;
  }
  return '!';
}

// The answer in the stored form, with or without the choices.
std::string answer_text(const paritygame& g, const solver_result& r, bool with_choices) {
  std::string out;
  const int n = g.size();
  for (node first = 0; first < n; first += 64) {
    const node last = std::min(n, first + 64);
    out += std::to_string(first) + ' ';
    for (node v = first; v < last; ++v) {
      const int w = static_cast<std::size_t>(v) < r.first.size() ? r.first[static_cast<std::size_t>(v)] : -1;
      out += w == 0 ? '0' : w == 1 ? '1' : '.';
    }
    if (with_choices) {
      out += ' ';
      for (node v = first; v < last; ++v)
        out += choice_char(g, v,
                           static_cast<std::size_t>(v) < r.second.size() ? r.second[static_cast<std::size_t>(v)] : -1);
    }
    out += '\n';
  }
  return out;
}

std::string game_line(const named_game& ng, bool exact) {
  return "game " + ng.name + " nodes " + std::to_string(ng.game.size()) + " fingerprint " + hex(fingerprint(ng.game)) +
         (exact ? " exact" : " winners");
}

// Sections of a stored file: the lines after each line that begins with the
// marker, up to the next one, keyed by the word after the marker; the marker
// line itself is kept as the head.
struct section {
  std::string head;
  std::string body;
};

std::map<std::string, section> sections(const std::string& text, const std::string& marker) {
  std::map<std::string, section> out;
  std::istringstream in(text);
  std::string line;
  section* cur = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind(marker, 0) == 0) {
      std::istringstream words(line.substr(marker.size()));
      std::string name;
      words >> name;
      cur = &out[name];
      cur->head = line;
      continue;
    }
    if (cur) cur->body += line + '\n';
  }
  return out;
}

// The first line in which two texts differ, for failure reports.
std::string first_difference(const std::string& stored, const std::string& now) {
  std::istringstream a(stored), b(now);
  std::string la, lb;
  for (int k = 1;; ++k) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "no difference";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(k) + ":\n  stored: " + (ha ? la : "(end)") + "\n  now:    " + (hb ? lb : "(end)");
  }
}

class StoredAnswers : public testing::TestWithParam<solver_case> {};

// Each answer must be a correct solution with winning strategies, whatever
// was stored.
void expect_correct(const named_game& ng, const solver_result& r, const std::string& id) {
  EXPECT_EQ(Strategycheck::check(ng.game, r.first, r.second), "") << id << " on " << ng.name;
  if (ng.small) {
    EXPECT_EQ(r.first, Bruteforce::solve(ng.game).first) << id << " on " << ng.name;
  }
}

TEST_P(StoredAnswers, SameAsRecorded) {
  const solver_case& c = GetParam();
  Librarystartup::start_up();
  ASSERT_EQ(Basics::verbosity(), 1);
  const solver s = Solverregistry::find_solver(c.id).factory({});
  const std::filesystem::path file = data_dir / "answers" / (std::string(c.id) + ".txt");

  if (recording()) {
    std::string text = std::string("solver ") + c.id + "\n";
    int exact = 0, winners = 0, seed_dependent = 0;
    std::string body;
    for (const named_game& ng : all_games()) {
      if (!gets(c, ng)) continue;
      const solver_result a = run(s, ng.game, run_seed);
      const solver_result b = run(s, ng.game, run_seed);
      const solver_result other = run(s, ng.game, other_seed);
      expect_correct(ng, a, c.id);
      const bool same = !c.seeds_itself && a == b;
      if (same) {
        ++exact;
        if (a != other) ++seed_dependent;
      } else {
        ++winners;
        EXPECT_EQ(a.first, b.first) << c.id << " on " << ng.name << ": the winners vary at one seed";
      }
      const std::string answer = answer_text(ng.game, a, same);
      EXPECT_EQ(answer.find('!'), std::string::npos) << c.id << " on " << ng.name << ": a choice is no successor";
      body += game_line(ng, same) + "\n" + answer;
    }
    text += "exact " + std::to_string(exact) + " winners " + std::to_string(winners) + " seed-dependent " +
            std::to_string(seed_dependent) + "\n" + body;
    write_file(file, text);
    return;
  }

  const std::string stored_text = read_file(file);
  ASSERT_FALSE(stored_text.empty()) << "no stored answers in " << file;
  const std::map<std::string, section> stored = sections(stored_text, "game ");
  std::size_t compared = 0;
  for (const named_game& ng : all_games()) {
    if (!gets(c, ng)) continue;
    const auto it = stored.find(ng.name);
    if (it == stored.end()) {
      ADD_FAILURE() << c.id << ": no stored answer for the game " << ng.name;
      continue;
    }
    ++compared;
    const std::string& head = it->second.head;
    const bool exact = head.size() >= 6 && head.compare(head.size() - 6, 6, " exact") == 0;
    EXPECT_EQ(head, game_line(ng, exact)) << c.id << ": the game " << ng.name << " is not the recorded one";
    const solver_result r = run(s, ng.game, run_seed);
    const std::string now = answer_text(ng.game, r, exact);
    // The whole texts would bury the difference.
    EXPECT_TRUE(it->second.body == now) << c.id << " on " << ng.name << ", " << first_difference(it->second.body, now);
    if (!exact) expect_correct(ng, r, c.id);
  }
  EXPECT_EQ(compared, stored.size()) << c.id << ": the stored file has games the test no longer runs";
}

INSTANTIATE_TEST_SUITE_P(Registry, StoredAnswers, testing::ValuesIn(solver_cases), case_name);

// Every solver of the registry has its stored answers.
TEST(StoredAnswersCover, EverySolverOfTheRegistry) {
  Librarystartup::start_up();
  std::vector<std::string> registered, covered;
  for (const auto& [id, e] : Solverregistry::solvers()) registered.push_back(id);
  for (const solver_case& c : solver_cases) covered.push_back(c.id);
  EXPECT_EQ(registered, covered);
}

// ---------------------------------------------------------------------------
// Messages

// Small games on which the universal solver takes every path: one component
// for the back end, self loops, a dead end, nested components, an undefined
// slot, and components its special cases settle.
const std::vector<named_game>& message_games() {
  static const std::vector<named_game> games = [] {
    std::vector<named_game> g;
    g.push_back({"m0",
                 Gamegen::make_game({{2, 1, {1, 3}}, {1, 1, {2, 0}}, {3, 1, {1, 0}}, {0, 0, {0, 4}}, {2, 0, {3, 1}}}),
                 true});
    g.push_back({"m1",
                 Gamegen::make_game({{4, 0, {0, 1}},
                                     {3, 1, {1, 2, 5}},
                                     {2, 0, {3}},
                                     {5, 1, {2, 4}},
                                     {1, 0, {3, 6}},
                                     {0, 1, {}},
                                     {6, 0, {4, 6}}}),
                 true});
    g.push_back({"m2",
                 Gamegen::make_game({{6, 0, {1}},
                                     {3, 1, {2, 0}},
                                     {4, 0, {1, 3}},
                                     {1, 1, {4}},
                                     {2, 0, {5, 3}},
                                     {5, 1, {4, 6}},
                                     {0, 0, {0, 5}}}),
                 true});
    {
      paritygame h = pg_create(6);
      const std::tuple<node, priority, player, std::vector<node>> defs[] = {
          {0, 3, 1, {1, 4}}, {1, 2, 0, {0, 2}}, {2, 5, 0, {4, 1}}, {4, 4, 1, {0, 2}}};
      for (const auto& [v, p, o, succ] : defs) {
        pg_set_priority(h, v, p);
        pg_set_owner(h, v, o);
      }
      for (const auto& [v, p, o, succ] : defs)
        for (node w : succ) pg_add_edge(h, v, w);
      g.push_back({"m3", std::move(h), true});
    }
    Qormaths::RandomUtils::seed(907);
    g.push_back({"m4", Gamegen::random_scc_game(7, 5, 1, 3), true});
    return g;
  }();
  return games;
}

// The processor times of the messages: every "1.23 msec" of a tagged
// prefix becomes "T msec"; every "1.23 sec" of the statistics table becomes
// "T sec" padded to the time's width, so that the table's alignment stays
// pinned.
std::string masked(const std::string& t) {
  auto digit = [&t](std::size_t i) { return i < t.size() && t[i] >= '0' && t[i] <= '9'; };
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (!digit(i) || (i > 0 && digit(i - 1))) {
      out += t[i++];
      continue;
    }
    std::size_t j = i;
    while (digit(j)) ++j;
    if (j < t.size() && t[j] == '.' && digit(j + 1) && digit(j + 2) && j + 3 < t.size() && t[j + 3] == ' ') {
      if (t.compare(j + 4, 4, "msec") == 0) {
        out += "T msec";
        i = j + 8;
        continue;
      }
      if (t.compare(j + 4, 3, "sec") == 0) {
        out += std::string(j + 2 - i, ' ') + "T sec";
        i = j + 7;
        continue;
      }
    }
    out.append(t, i, j - i);
    i = j;
  }
  return out;
}

// What the library writes while the solver runs at the verbosity: its
// messages go to standard output by default, and some solvers print games
// there directly, so standard output itself is captured, in order.
std::string messages_of(const solver& s, const paritygame& g, int verbosity) {
  std::ostringstream text;
  struct capture {
    std::streambuf* old;
    explicit capture(std::ostringstream& to) : old(std::cout.rdbuf(to.rdbuf())) {}
    ~capture() {
      std::cout.rdbuf(old);
      Basics::init();
    }
  };
  {
    capture c(text);
    Basics::init();
    Basics::set_verbosity(verbosity);
    run(s, g, run_seed);
  }
  return masked(text.str());
}

// Back ends of several kinds; stratimprove also prints games to standard
// output at verbosity 3, and prioprom runs outside the universal solver.
const char* const message_solvers[] = {"bigstep",      "dominiondec", "policyiter", "prioprom",
                                       "priopromuniv", "recursive",   "smallprog",  "stratimprove"};

class StoredMessages : public testing::TestWithParam<const char*> {};

TEST_P(StoredMessages, SameAsRecorded) {
  const std::string id = GetParam();
  Librarystartup::start_up();
  const solver s = Solverregistry::find_solver(id).factory({});
  const std::filesystem::path file = data_dir / "messages" / (id + ".txt");
  std::string now;
  for (const named_game& ng : message_games())
    for (int v = 1; v <= 3; ++v) {
      const std::string text = messages_of(s, ng.game, v);
      if (recording()) {
        EXPECT_EQ(messages_of(s, ng.game, v), text)
            << id << " on " << ng.name << " at verbosity " << v << ": the messages vary at one seed";
      }
      now += "=== " + ng.name + "-v" + std::to_string(v) + "\n" + text;
      if (!text.empty() && text.back() != '\n') now += "\n\\ no newline at the end of the messages\n";
    }
  if (recording()) {
    write_file(file, now);
    return;
  }
  const std::string stored_text = read_file(file);
  ASSERT_FALSE(stored_text.empty()) << "no stored messages in " << file;
  const std::map<std::string, section> stored = sections(stored_text, "=== "), runs = sections(now, "=== ");
  for (const auto& [name, run] : runs) {
    const auto it = stored.find(name);
    if (it == stored.end()) {
      ADD_FAILURE() << id << ": no stored messages for " << name;
      continue;
    }
    EXPECT_TRUE(it->second.body == run.body)
        << id << " " << name << ", " << first_difference(it->second.body, run.body);
  }
  EXPECT_EQ(stored.size(), runs.size()) << id << ": the stored file has runs the test no longer makes";
}

INSTANTIATE_TEST_SUITE_P(Registry, StoredMessages, testing::ValuesIn(message_solvers),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

} // namespace
