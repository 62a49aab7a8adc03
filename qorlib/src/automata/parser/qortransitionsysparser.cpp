/*
 * Reads transition system text, plain or labelled, and reports it as events or as a finished
 * structure. One parser loop serves both formats: it passes the header, the start and each node to
 * callbacks as soon as the statement's semicolon has been read. run_lts and run_ts hand it the
 * caller's callbacks, while the explicit readers supply lambdas that turn names into numbers and
 * fill a node store. Those readers must finish the store before they check the start, since the
 * check looks at the finished nodes. The stream overloads load the input first and parse its view.
 */
#include "qorlib/src/automata/parser/qortransitionsysparser.hpp"

#include <unordered_map>

namespace Qortransitionsysparser {

namespace {

using Qortextreader::token;
using base = Qortextreader::parser_base<TransitionSysParserException, TransitionSysParserCustomException>;

// Shared shape of both formats:
//   [ header N ";" [ "start" I ";" ] ] { id successors [names] [annotation] ";" } end
// where the plain format's successors are integers joined by "," and the
// labelled format's are name ":" integer joined by ",".
class system_parser : base {
public:
  system_parser(std::string_view text, bool labelled)
      : base(text, labelled ? Qortextreader::lts_lexicon : Qortextreader::ts_lexicon), labelled_(labelled) {}

  // Works with one token of lookahead in t_: each part leaves it on the first token it did not
  // use. Nodes are reported while reading, so callbacks may already have run when a later syntax
  // error ends the parse.
  template <class Header, class Start, class AddNode>
  void run(const Header& header, const Start& start, const AddNode& add_node, const char* header_slot,
           const char* start_slot, const char* node_slot) {
    converting([&] {
      advance();
      // A start is accepted only behind a header. A text that opens with the start keyword matches
      // neither this test nor the node loop and fails at the end check.
      if (t_ == token::header_keyword) {
        const int n = expect_int();
        expect(token::semicolon);
        require(header, header_slot);
        header(n);
        advance();
        if (t_ == token::start_keyword) {
          const int s = expect_int();
          expect(token::semicolon);
          require(start, start_slot);
          start(s);
          advance();
        }
      }
      while (t_ == token::integer) {
        const int id = int_value();
        std::vector<int> succ;
        std::vector<std::pair<std::string, int>> trans;
        std::vector<std::string> props;
        std::optional<std::string> annotation;
        advance();
        // Successors may be absent: "0 1,2;" gives node 0 the list {1, 2}, and "0;" gives it an
        // empty one.
        if (!labelled_ && t_ == token::integer) {
          succ.push_back(int_value());
          advance();
          while (t_ == token::comma) {
            succ.push_back(expect_int());
            advance();
          }
        }
        if (labelled_ && t_ == token::name) {
          // The name may be a label or a proposition, and only the next token tells which, so its
          // text is copied before advance() replaces it.
          std::string first(sc_.text());
          advance();
          if (t_ == token::colon) {
            trans.emplace_back(std::move(first), expect_int());
            advance();
            while (t_ == token::comma) {
              // After a comma a full name, colon and integer must follow. With names a, b, p and
              // q, "0 a:1,b:2 p,q;" gives the transitions (a,1) and (b,2), and p, without a comma
              // before it, opens the propositions.
              expect(token::name);
              std::string label(sc_.text());
              expect(token::colon);
              trans.emplace_back(std::move(label), expect_int());
              advance();
            }
          } else {
            // No colon: the name begins the proposition list.
            props.push_back(std::move(first));
            names_after_first(props);
          }
        }
        // Skipped when the branch above has already read the propositions; a further name without
        // a comma then fails the semicolon check.
        if (props.empty() && t_ == token::name) {
          props.emplace_back(sc_.text());
          advance();
          names_after_first(props);
        }
        if (t_ == token::annotation) {
          annotation.emplace(sc_.text());
          advance();
        }
        if (t_ != token::semicolon) syntax_error();
        require(add_node, node_slot);
        // The callback's parameter type, not labelled_, decides which list it gets, so a callback
        // must match the flag or it would receive the list that stays empty.
        if constexpr (std::is_invocable_v<AddNode, int, std::vector<int>, std::vector<std::string>,
                                          std::optional<std::string>>)
          add_node(id, std::move(succ), std::move(props), std::move(annotation));
        else
          add_node(id, std::move(trans), std::move(props), std::move(annotation));
        advance();
      }
      // The loop stops at the first token that cannot open a node; anything but the end there is
      // an error, so trailing text is not ignored.
      if (t_ != token::end) syntax_error();
    });
  }

private:
  // The rest of a proposition list whose first name was taken: {"," name}.
  void names_after_first(std::vector<std::string>& props) {
    while (t_ == token::comma) {
      expect(token::name);
      props.emplace_back(sc_.text());
      advance();
    }
  }

  bool labelled_;
};

// Numbers names by first occurrence.
class names_table {
public:
  // The next number is the count of names so far, which keeps each number equal to the name's
  // index in names_: b, a, b gives 0, 1, 0 and the list {b, a}.
  int get(std::string&& name) {
    auto [it, fresh] = numbers_.try_emplace(std::move(name), static_cast<int>(names_.size()));
    // The argument has been moved into the map by now, so the list takes its copy from the key.
    if (fresh) names_.push_back(it->first);
    return it->second;
  }
  // To be called last: it empties the list from which get() derives new numbers.
  std::vector<std::string> take() { return std::move(names_); }

private:
  std::unordered_map<std::string, int> numbers_;
  std::vector<std::string> names_;
};

using Qortransitionsys::lts_node;
using Qortransitionsys::ts_node;

template <class Node>
bool node_defined(const Node& n) {
  return n.defined;
}

using ts_store = Qortextreader::node_store<ts_node, TransitionSysParserCustomException>;
using lts_store = Qortextreader::node_store<lts_node, TransitionSysParserCustomException>;

// Moves the strings out of names but keeps order and repeats, so p, p, q in a new table gives {0,
// 0, 1}.
std::vector<int> intern(std::vector<std::string>& names, names_table& table) {
  std::vector<int> r;
  r.reserve(names.size());
  for (std::string& n : names) r.push_back(table.get(std::move(n)));
  return r;
}

} // namespace

namespace detail {

void run_lts(const lts_has_header_fn& header, const lts_has_start_fn& start, const lts_add_node_fn& add_node,
             std::string_view text) {
  system_parser(text, true).run(header, start, add_node, "lts_has_header", "lts_has_start", "lts_add_node");
}

void run_ts(const ts_has_header_fn& header, const ts_has_start_fn& start, const ts_add_node_fn& add_node,
            std::string_view text) {
  system_parser(text, false).run(header, start, add_node, "ts_has_header", "ts_has_start", "ts_add_node");
}

} // namespace detail

Qortransitionsys::explicit_lts parse_explicit_lts_p(std::string_view text, bool start_required) {
  lts_store store(lts_node{}, &node_defined<lts_node>, text.size());
  // Two tables, each counting from 0, so a name used both as proposition and as label has an
  // independent number in each.
  names_table props, labels;
  system_parser(text, true)
      .run([&](int n) { store.has_header(n); }, [&](int s) { store.has_start(s); },
           [&](int id, std::vector<std::pair<std::string, int>>&& trans, std::vector<std::string>&& names,
               std::optional<std::string>&& annotation) {
             lts_node node;
             node.propositions = intern(names, props);  // propositions first, then labels
             node.transitions.reserve(trans.size());
             for (auto& [label, succ] : trans) node.transitions.emplace_back(labels.get(std::move(label)), succ);
             node.annotation = std::move(annotation);
             node.defined = true;
             store.add(id, std::move(node));
           },
           "lts_has_header", "lts_has_start", "lts_add_node");
  Qortransitionsys::explicit_lts result;
  result.system.nodes = store.finish();
  result.system.propositions = props.take();
  result.system.labels = labels.take();
  result.initial = store.start();
  store.check_start(start_required, result.system.nodes);
  return result;
}

Qortransitionsys::explicit_ts parse_explicit_ts_p(std::string_view text, bool start_required) {
  ts_store store(ts_node{}, &node_defined<ts_node>, text.size());
  names_table props;
  system_parser(text, false)
      .run([&](int n) { store.has_header(n); }, [&](int s) { store.has_start(s); },
           [&](int id, std::vector<int>&& succ, std::vector<std::string>&& names,
               std::optional<std::string>&& annotation) {
             ts_node node;
             node.propositions = intern(names, props);
             node.successors = std::move(succ);
             node.annotation = std::move(annotation);
             node.defined = true;
             store.add(id, std::move(node));
           },
           "ts_has_header", "ts_has_start", "ts_add_node");
  Qortransitionsys::explicit_ts result;
  result.system.nodes = store.finish();
  result.system.propositions = props.take();
  result.initial = store.start();
  store.check_start(start_required, result.system.nodes);
  return result;
}

Qortransitionsys::explicit_lts parse_explicit_lts_p(std::istream& in, bool start_required) {
  // Has to stay alive through the call, since the parser works on a view of it.
  const Qortextreader::input_text text(in);
  return parse_explicit_lts_p(text.view(), start_required);
}
Qortransitionsys::lts_structure parse_explicit_lts(std::string_view text) { return parse_explicit_lts_p(text, false).system; }
Qortransitionsys::lts_structure parse_explicit_lts(std::istream& in) { return parse_explicit_lts_p(in, false).system; }
Qortransitionsys::explicit_lts parse_explicit_initlts(std::string_view text) { return parse_explicit_lts_p(text, true); }
Qortransitionsys::explicit_lts parse_explicit_initlts(std::istream& in) { return parse_explicit_lts_p(in, true); }

Qortransitionsys::explicit_ts parse_explicit_ts_p(std::istream& in, bool start_required) {
  const Qortextreader::input_text text(in);
  return parse_explicit_ts_p(text.view(), start_required);
}
Qortransitionsys::ts_structure parse_explicit_ts(std::string_view text) { return parse_explicit_ts_p(text, false).system; }
Qortransitionsys::ts_structure parse_explicit_ts(std::istream& in) { return parse_explicit_ts_p(in, false).system; }
Qortransitionsys::explicit_ts parse_explicit_initts(std::string_view text) { return parse_explicit_ts_p(text, true); }
Qortransitionsys::explicit_ts parse_explicit_initts(std::istream& in) { return parse_explicit_ts_p(in, true); }

} // namespace Qortransitionsysparser
