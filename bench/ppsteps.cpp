// Counts the steps of the priority promotion searches on a game file, to set
// their cost per step against another solver's: for each search named (all
// four by default) one line with its queries, promotions, the most queries
// and promotions of a phase, its dominions and its processor seconds. For
// prioprom a second line follows on its chains of promotions: the queries
// that follow a promotion, how many of them promote again, and per such
// query the nodes of its region, of the region promoted before it and of
// those the attraction adds to its target.
//
// Usage: ppsteps GAMEFILE [prioprom|priopromplus|priopromrec|priopromdel]...
//
// Bad input ends the run with status 2 and one line on standard error.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <fstream>
#include <string>
#include <vector>

#include "qorlib/src/automata/parser/qorgameparser.hpp"
#include "torvane/src/paritygame/paritygame.hpp"
#include "torvane/src/solvers/prioprom.hpp"
#include "torvane/src/solvers/priopromdelay.hpp"
#include "torvane/src/solvers/priopromplus.hpp"
#include "torvane/src/solvers/priopromrecovery.hpp"
#include "torvane/src/torvane/basics.hpp"

namespace {

using Paritygame::node;

// Owner 0 stays player 0, any other owner is player 1; successors are
// checked by the searches.
Paritygame::paritygame read_game(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open the game file ") + path);
  const Qorgameparser::flat_pg fg = Qorgameparser::parse_flat_pg(in, false);
  return Paritygame::pg_init_slots(static_cast<int>(fg.nodes.size()), [&fg](node i) {
    const Qorgameparser::flat_pg_node& x = fg.nodes[static_cast<std::size_t>(i)];
    if (x.priority < 0) return Paritygame::slot_source{-1, -1, nullptr, nullptr};
    return Paritygame::slot_source{x.priority, x.owner == 0 ? 0 : 1, fg.successors_begin(x), fg.successors_end(x)};
  });
}

struct search_kind {
  const char* name;
  Prioprom::search_result (*search)(const Paritygame::paritygame&);
};

const search_kind kinds[] = {{"prioprom", Prioprom::search},
                             {"priopromplus", Priopromplus::search},
                             {"priopromrec", Priopromrecovery::search},
                             {"priopromdel", Priopromdelay::search}};

// The original search, watched from its dispatcher and successor step.
void print_chains(const Paritygame::paritygame& game) {
  Prioprom::search_state s(game);
  long long after = 0, again = 0, region = 0, promoted = 0, attracted = 0;
  std::size_t last_promoted = 0;
  bool follows = false;
  Prioprom::run(
      s,
      [&](Prioprom::search_state& st) {
        const std::int64_t result = Prioprom::dispatcher(st);
        if (follows) {
          ++after;
          region += static_cast<long long>(st.region_nodes.size());
          promoted += static_cast<long long>(last_promoted);
          attracted += static_cast<long long>(st.region_nodes.size() - st.target_nodes.size());
          if (result > 1) ++again;
        }
        follows = false;
        return result;
      },
      [&](Prioprom::search_state& st, std::int64_t result) {
        follows = result > 1;
        last_promoted = st.region_nodes.size();
        Prioprom::successor(st, result);
      },
      [](Prioprom::search_state&) {});
  const double k = after > 0 ? static_cast<double>(after) : 1.0;
  std::printf("prioprom chains: queries after a promotion %lld, promoting again %lld, per such query region %.0f "
              "promoted %.0f attracted %.0f\n",
              after, again, static_cast<double>(region) / k, static_cast<double>(promoted) / k,
              static_cast<double>(attracted) / k);
}

} // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 2) throw std::runtime_error("usage: ppsteps GAMEFILE [SEARCH]...");
    std::vector<const search_kind*> chosen;
    for (int k = 2; k < argc; ++k) {
      const search_kind* found = nullptr;
      for (const search_kind& s : kinds)
        if (argv[k] == std::string(s.name)) found = &s;
      if (!found) throw std::runtime_error(std::string("unknown search `") + argv[k] + "'");
      chosen.push_back(found);
    }
    if (chosen.empty())
      for (const search_kind& s : kinds) chosen.push_back(&s);
    const Paritygame::paritygame game = read_game(argv[1]);
    for (const search_kind* s : chosen) {
      const double t0 = Basics::processor_time();
      const Prioprom::search_result r = s->search(game);
      const double t1 = Basics::processor_time();
      std::printf("%-13s queries %lld promotions %lld max_queries %lld max_promotions %lld dominions %lld sec %.2f\n",
                  s->name, static_cast<long long>(r.queries), static_cast<long long>(r.promotions),
                  static_cast<long long>(r.max_queries), static_cast<long long>(r.max_promotions),
                  static_cast<long long>(r.dominions), t1 - t0);
      if (s->search == Prioprom::search) print_chains(game);
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ppsteps: %s\n", e.what());
    return 2;
  }
}
