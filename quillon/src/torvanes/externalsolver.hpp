// Two solver back ends for games solved outside the program: "callexternal"
// writes the decision game to a temporary file, runs the user's command line
// on it through the shell and reads back the solution the command prints;
// "parsesolution" reads a ready solution file. Both speak the parity game and
// solution text formats.
//
// Solution texts are untrusted: they are read against the game they answer
// (see solution_for_game), so the arrays handed back always have one entry
// per node of the game.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorlib/src/automata/qorgames.hpp"

namespace Externalsolver {

// Names drawn for one temporary file before giving up.
inline constexpr int max_name_tries = 64;

// The directory of the temporary files: TMPDIR when set and not empty, else
// "/tmp".
std::string temp_directory();

// The word the shell reads as exactly s: s in single quotes, each quote
// inside written as '\''.
std::string shell_quote(std::string_view s);

// A file created by create_temp_file: its path and its open descriptor
// (close-on-exec), which the caller owns.
struct created_file {
  std::string path;
  int fd = -1;
};

// Creates dir/<prefix><6 lower-case hex digits><suffix> exclusively, with mode
// 0600 and without following a symbolic link at that name; the digits are
// draw() modulo 2^24. A name that exists is drawn anew, at most max_name_tries
// times; then, or on any other error, the failure names the directory.
// read_write opens it for reading too.
created_file create_temp_file(const std::string& dir, std::string_view prefix, std::string_view suffix,
                              bool read_write, const std::function<std::uint64_t()>& draw);

// The solution text read against the game: arrays of game.size() entries, -1
// where no line answers. A header count above the readers' limit
// (Qortextreader::max_node_number) is refused as the readers refuse it; a
// header larger than the game is capped at it, a shorter one is padded; a node beyond the header fails as the reader does
// ("Node out of range: "), a node beyond the game, a node given twice or a
// chosen successor that is not a successor of its node fail too; a dead end
// may choose itself (the self-loop of the printed game), read as no choice.
// Nothing is allocated for nodes the game does not have. Syntax failures are
// the reader's.
Qorgames::explicit_pg_solution solution_for_game(std::string_view text, const Qorgames::explicit_game& game);

// The back end "callexternal": arguments[0] is the command line. Reseeds the
// process-wide generator, writes the game (no start line, dead ends as they
// are) to a new game file, runs through /bin/sh the command line, a blank and
// the quoted game file's path, with a new solution file as its standard
// output (standard input and error are the program's; the exit status is not
// looked at), reads that file and removes both files, also when anything
// fails. The command runs in a process group of its own. While it runs, a
// SIGINT or SIGQUIT is passed on to that group and does not end the program.
// A SIGTERM or SIGHUP, or a SIGINT or SIGQUIT while no command runs, that
// would end the program while the files exist ends the command's group with
// SIGTERM (and SIGCONT, for its stopped members), removes the files and then
// ends the program with the signal's default action. A command that stops
// (SIGTTIN when it reads from the terminal, SIGTTOU, SIGTSTP, SIGSTOP) is
// not waited for: its group is ended with SIGKILL and the call fails with
// "The external solver tried to read from the terminal and was ended." for
// SIGTTIN, else "The external solver was stopped by " + the signal's name
// (e.g. SIGTTOU) + " and was ended.".
std::pair<std::vector<int>, std::vector<int>> call_external_solver(const std::vector<std::string>& arguments,
                                                                   const Qorgames::explicit_game& game);

// The back end "parsesolution": arguments[0] is the path of a solution file,
// read against the game.
std::pair<std::vector<int>, std::vector<int>> parse_solution_only_solver(const std::vector<std::string>& arguments,
                                                                         const Qorgames::explicit_game& game);

// Registers "parsesolution" (abbreviation "ps"), then "callexternal" ("ce"),
// in the back-end registry.
void register_();

} // namespace Externalsolver
