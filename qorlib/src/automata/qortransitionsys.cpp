/*
 * Writes explicit transition systems as text, one line per defined node, with an optional header
 * and start line before them. Each public writer follows the same order: check the numbers that
 * index the name arrays, set up an output buffer over the caller's output, put the lines, flush.
 * Overloads of check and node_lines separate plain from labelled systems, while line_end, header
 * and start_line serve both. Because check comes first, the line writers index the name arrays
 * without testing again.
 */
#include "qorlib/src/automata/qortransitionsys.hpp"

namespace Qortransitionsys {

namespace detail {

// Defined out of line so that the builder templates need only the declaration. The caller's name
// leads the message, as in "build_explicit_initts: negative node number -1".
void negative_number(const char* where, int n) {
  throw Qorexceptions::InvalidArgument(std::string(where) + ": negative node number " + std::to_string(n));
}

} // namespace detail

namespace {

using Qorgames::output_buffer;

// Valid numbers run from 0 to count - 1: with three names 2 passes while 3 and -1 fail, and with
// no names every number fails.
void check_names(const std::vector<int>& numbers, std::size_t count) {
  for (int n : numbers)
    if (n < 0 || static_cast<std::size_t>(n) >= count) Qorexceptions::index_out_of_bounds();
}

void check(const ts_structure& ts) {
  for (const ts_node& n : ts.nodes)
    if (n.defined) check_names(n.propositions, ts.propositions.size());
}

void check(const lts_structure& lts) {
  for (const lts_node& n : lts.nodes) {
    // Undefined slots are not printed, so the numbers in them do not matter.
    if (!n.defined) continue;
    check_names(n.propositions, lts.propositions.size());
    for (const auto& [label, succ] : n.transitions)
      if (label < 0 || static_cast<std::size_t>(label) >= lts.labels.size()) Qorexceptions::index_out_of_bounds();
  }
}

// The part of a node line after the successors: blank, propositions,
// annotation, ";".
void line_end(const std::vector<int>& props, const std::vector<std::string>& names,
              const std::optional<std::string>& annotation, output_buffer& b) {
  b.put(' ');
  for (std::size_t k = 0; k < props.size(); ++k) {
    if (k > 0) b.put(',');
    b.put(names[static_cast<std::size_t>(props[k])]);
  }
  // No annotation and an empty one print alike, without quotes.
  if (annotation && !annotation->empty()) {
    b.put(" \"");
    b.put(*annotation);
    b.put('"');
  }
  b.put(";\n");
  b.line_done();
}

// Node 0 with successors 1 and 2, propositions a and b and annotation x becomes: 0 1,2 a,b "x";
// The slot index is printed, so skipped slots leave gaps in the numbers.
void node_lines(const ts_structure& ts, output_buffer& b) {
  for (std::size_t i = 0; i < ts.nodes.size(); ++i) {
    const ts_node& n = ts.nodes[i];
    if (!n.defined) continue;
    b.put_int(static_cast<std::int64_t>(i));
    b.put(' ');
    for (std::size_t k = 0; k < n.successors.size(); ++k) {
      if (k > 0) b.put(',');
      b.put_int(n.successors[k]);
    }
    line_end(n.propositions, ts.propositions, n.annotation, b);
  }
}

// Each transition is written as label:successor, for example: 0 a:1,b:2 p;
void node_lines(const lts_structure& lts, output_buffer& b) {
  for (std::size_t i = 0; i < lts.nodes.size(); ++i) {
    const lts_node& n = lts.nodes[i];
    if (!n.defined) continue;
    b.put_int(static_cast<std::int64_t>(i));
    b.put(' ');
    for (std::size_t k = 0; k < n.transitions.size(); ++k) {
      if (k > 0) b.put(',');
      b.put(lts.labels[static_cast<std::size_t>(n.transitions[k].first)]);
      b.put(':');
      b.put_int(n.transitions[k].second);
    }
    line_end(n.propositions, lts.propositions, n.annotation, b);
  }
}

void header(const char* keyword, std::size_t nodes, output_buffer& b) {
  b.put(keyword);
  b.put(' ');
  // The header gives the highest slot number, not the count: 5 slots give 4. Converting to signed
  // before subtracting makes an empty system give -1 instead of wrapping around.
  b.put_int(static_cast<std::int64_t>(nodes) - 1);
  b.put(";\n");
}

// The number is written as it stands, so a system without an initial node gets "start -1;".
void start_line(int initial, output_buffer& b) {
  b.put("start ");
  b.put_int(initial);
  b.put(";\n");
}

} // namespace

void print_explicit_ts_plain(const ts_structure& ts, const text_output& out) {
  check(ts);
  output_buffer b(out);
  node_lines(ts, b);
  b.flush();
}

void print_explicit_ts(const ts_structure& ts, const text_output& out) {
  check(ts);
  output_buffer b(out);
  header("ts", ts.nodes.size(), b);
  node_lines(ts, b);
  b.flush();
}

void print_explicit_initts(const explicit_ts& ts, const text_output& out) {
  check(ts.system);
  output_buffer b(out);
  header("ts", ts.system.nodes.size(), b);
  start_line(ts.initial, b);
  node_lines(ts.system, b);
  b.flush();
}

void print_explicit_lts_plain(const lts_structure& lts, const text_output& out) {
  check(lts);
  output_buffer b(out);
  node_lines(lts, b);
  b.flush();
}

void print_explicit_lts(const lts_structure& lts, const text_output& out) {
  check(lts);
  output_buffer b(out);
  header("lts", lts.nodes.size(), b);
  node_lines(lts, b);
  b.flush();
}

void print_explicit_initlts(const explicit_lts& lts, const text_output& out) {
  check(lts.system);
  output_buffer b(out);
  header("lts", lts.system.nodes.size(), b);
  start_line(lts.initial, b);
  node_lines(lts.system, b);
  b.flush();
}

} // namespace Qortransitionsys
