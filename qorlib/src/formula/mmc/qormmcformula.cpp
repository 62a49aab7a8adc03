/*
 * Gives the modal mu-calculus its formula operations by lending its concrete types to algorithms
 * shared through Qorfixpointcore and Qorformulatree. The logic struct is the adapter: it maps
 * variant positions to the common kinds, takes nodes apart and builds them, for formulas as well
 * as for the decomposed table. Formulas enter through eval_metaformula, which rejects foreign
 * constructs before building from them. Ahead of decomposition a formula has to be closed,
 * positive and uniquely bound; the resulting table can then be sorted, measured, printed or turned
 * back into formulas.
 */
#include "qorlib/src/formula/mmc/qormmcformula.hpp"

#include "qorlib/src/formula/qorfixpointcore.hpp"

namespace Qormmcformula {

namespace {

using Qorfixpointcore::K;

// Stateless adapter, passed as template argument to the shared algorithms. Its switches use bare
// variant positions, so reordering the alternatives of mmc_tag or decomposed_node means changing
// kind, text, child and view along with them.
struct logic {
  using formula = mmc_formula;
  using neg_type = Neg;
  using and_type = And;
  using or_type = Or;
  static constexpr bool labelled = false;
  static constexpr bool scope_of_very_binder = true;
  // What one modality adds to the length of its operand: Diamond{Prop{"p"}} has length 2.
  static constexpr int modal_length = 1;

  static K kind(const formula& f) {
    // Entry i stands for alternative i of mmc_tag::variant, so index 7, a Diamond, gives K::Dia.
    // The order has to match that list, or the algorithms would take one node type for another.
    static constexpr K kinds[] = {K::TT, K::FF, K::Prop, K::Var, K::Neg, K::And,
                                  K::Or, K::Dia, K::Box,  K::Mu,  K::Nu};
    return kinds[f.index()];
  }
  static const std::string& text(const formula& f) {
    static const std::string none;
    switch (f.index()) {
    case 2: return f.get<Prop>().name;
    case 3: return f.get<Var>().name;
    case 9: return f.get<Mu>().name;
    case 10: return f.get<Nu>().name;
    // Nameless nodes share one static empty string, because the result is a reference that has to
    // outlive the call.
    default: return none;
    }
  }
  // The argument i matters for And and Or only, where 0 is the left operand and any other value
  // the right one. Leaves have no child and would end up in the Nu branch, so the kind has to be
  // checked before calling.
  static const formula& child(const formula& f, int i) {
    switch (f.index()) {
    case 4: return f.get<Neg>().f;
    case 5: return i == 0 ? f.get<And>().a : f.get<And>().b;
    case 6: return i == 0 ? f.get<Or>().a : f.get<Or>().b;
    case 7: return f.get<Diamond>().f;
    case 8: return f.get<Box>().f;
    case 9: return f.get<Mu>().f;
    default: return f.get<Nu>().f;
    }
  }
  // The name s is used for Prop and Var and ignored for the truth constants, which are built once
  // and returned as copies of the static handles.
  static formula leaf(K k, const std::string& s) {
    static const formula tt = TT{}, ff = FF{};
    switch (k) {
    case K::TT: return tt;
    case K::FF: return ff;
    case K::Prop: return Prop{s};
    default: return Var{s};
    }
  }
  // Here s names the variable of a binder and is ignored for Neg, Dia and Box. A kind not listed
  // becomes a Nu.
  static formula unary(K k, const std::string& s, formula a) {
    switch (k) {
    case K::Neg: return Neg{std::move(a)};
    case K::Dia: return Diamond{std::move(a)};
    case K::Box: return Box{std::move(a)};
    case K::Mu: return Mu{s, std::move(a)};
    default: return Nu{s, std::move(a)};
    }
  }
  static formula binary(K k, formula a, formula b) {
    if (k == K::And) return And{std::move(a), std::move(b)};
    return Or{std::move(a), std::move(b)};
  }

  using decomposed = decomposed_formula;
  using dnode = decomposed_node;
  using dprop = decomposed_proposition;
  using dvar = decomposed_variable;
  static dnode d_bool(bool b) { return Decomposed::Bool{b}; }
  static dnode d_var(int v) { return Decomposed::Var{v}; }
  static dnode d_branch(bool is_or, int l, int r) { return Decomposed::Branch{is_or, l, r}; }
  static dnode d_modal(K k, int, int c) { return Decomposed::Modal{k == K::Dia, c}; }
  static dnode d_prop(bool positive, int p) { return Decomposed::Prop{positive, p}; }
  // Flattens a table node into the common record. The third slot changes meaning with the kind
  // (variable number, left operand, modal child or proposition number), so DK has to be read
  // first.
  static Qorfixpointcore::dview view(const dnode& n) {
    using Qorfixpointcore::DK;
    switch (n.index()) {
    case 0: return {DK::Bool, std::get<0>(n).b};
    case 1: return {DK::Var, false, std::get<1>(n).v};
    case 2: {
      const auto& b = std::get<2>(n);
      return {DK::Branch, b.is_or, b.left, b.right};
    }
    case 3: {
      const auto& m = std::get<3>(n);
      return {DK::Modal, m.is_diamond, m.child, -1, -1, m.is_diamond ? K::Dia : K::Box};
    }
    default: {
      const auto& p = std::get<4>(n);
      return {DK::Prop, p.positive, p.p};
    }
    }
  }
  // Takes the parts by value and moves them into the table. The unnamed last vector is dropped,
  // since decomposed_formula has no field for it.
  static decomposed assemble(int root, std::vector<dnode> nodes, std::vector<dprop> props, std::vector<dvar> vars,
                             std::vector<std::string>) {
    decomposed d;
    d.root = root;
    d.nodes = std::move(nodes);
    d.propositions = std::move(props);
    d.variables = std::move(vars);
    return d;
  }
  static const std::vector<std::string>& labels_of(const decomposed&) {
    static const std::vector<std::string> none;
    return none;
  }
};

} // namespace

// Two callbacks share the work: the first lists the operands of a node and throws on what MMC
// lacks, the second builds the node once its operands are converted.
mmc_formula eval_metaformula(const Qormetaformula::meta_ptr& f) {
  namespace M = Qormetaformula;
  using operand_list = std::vector<std::pair<const M::meta_ptr*, int>>;
  const auto not_mmc = [] { throw Qorexceptions::Failure("Formula is not able to be interpreted as MMC"); };
  return Qorformulatree::convert_meta<mmc_formula>(
      f, 0,
      [&](const M::meta_formula& m, int, operand_list& ops) {
        // The pointers refer to handles inside m, so no operand is copied here. The 0 fills an int
        // that neither callback reads.
        if (const auto* n = std::get_if<M::Neg>(&m)) ops.push_back({&n->f, 0});
        else if (const auto* a = std::get_if<M::And>(&m)) ops.insert(ops.end(), {{&a->a, 0}, {&a->b, 0}});
        else if (const auto* o = std::get_if<M::Or>(&m)) ops.insert(ops.end(), {{&o->a, 0}, {&o->b, 0}});
        else if (const auto* u = std::get_if<M::Unary>(&m)) {
          // This test has to come first, because the build step turns any unary operator other
          // than "<>" into a Box.
          if (u->op != "<>" && u->op != "[]") not_mmc();
          ops.push_back({&u->f, 0});
        } else if (const auto* b = std::get_if<M::Binder>(&m)) {
          // Likewise, the build step takes any binder kind other than "mu" for a Nu.
          if (b->kind != "mu" && b->kind != "nu") not_mmc();
          ops.push_back({&b->body, 0});
        } else if (!std::holds_alternative<M::TT>(m) && !std::holds_alternative<M::FF>(m) &&
                   !std::holds_alternative<M::Prop>(m) && !std::holds_alternative<M::Var>(m)) {
          not_mmc();
        }
      },
      [](const M::meta_formula& m, int, std::vector<mmc_formula>& r) -> mmc_formula {
        // These are positions in the meta variant, where 5 is Or and 6 is And, the reverse of
        // mmc_formula. The operands in r keep the order in which they were pushed, so r[0] is the
        // left one.
        switch (m.index()) {
        case 0: return logic::leaf(K::TT, "");
        case 1: return logic::leaf(K::FF, "");
        case 2: return Prop{M::identifier_to_str(std::get<M::Prop>(m).id)};
        case 3: return Var{M::identifier_to_str(std::get<M::Var>(m).id)};
        case 4: return Neg{std::move(r[0])};
        case 5: return Or{std::move(r[0]), std::move(r[1])};
        case 6: return And{std::move(r[0]), std::move(r[1])};
        case 7: {
          const auto& b = std::get<M::Binder>(m);
          std::string name = M::identifier_to_str(b.variable);
          if (b.kind == "mu") return Mu{std::move(name), std::move(r[0])};
          return Nu{std::move(name), std::move(r[0])};
        }
        default: {
          if (std::get<M::Unary>(m).op == "<>") return Diamond{std::move(r[0])};
          return Box{std::move(r[0])};
        }
        }
      },
      "Qormmcformula.eval_metaformula");
}

// Mu{"X", Or{Prop{"p"}, Diamond{Var{"X"}}}} has length 6: the Diamond counts 2, the Or 1 + 1 + 2 =
// 4, and the binder adds 2.
std::int64_t formula_length(const mmc_formula& f) { return Qorfixpointcore::formula_length<logic>(f); }
std::int64_t formula_height(const mmc_formula& f) { return Qorfixpointcore::formula_height<logic>(f); }
// Mu{"X", Or{Var{"X"}, Diamond{Var{"X"}}}} gives (2, 1, 1): the second X is guarded by the
// Diamond, the first is not.
std::tuple<std::int64_t, std::int64_t, std::int64_t> formula_variable_occs(const mmc_formula& f) {
  return Qorfixpointcore::variable_occs<logic>(f);
}

std::string format_formula(const mmc_formula& f) { return Qorfixpointcore::format_formula<logic>(f); }
std::string format_with_brackets(const mmc_formula& f) {
  std::string text = format_formula(f);
  if (f.is<And>() || f.is<Or>()) {
    text.insert(text.begin(), '(');
    text.push_back(')');
  }
  return text;
}
std::string format_formula_as_tree(const mmc_formula& f) { return Qorfixpointcore::format_formula_as_tree<logic>(f); }
// The nest ends at any other node: And{Prop{"p"}, Or{Prop{"q"}, Prop{"r"}}} yields two entries,
// the second being the whole Or.
std::vector<mmc_formula> and_collect(const mmc_formula& f) { return Qorformulatree::collect<And>(f); }
std::vector<mmc_formula> or_collect(const mmc_formula& f) { return Qorformulatree::collect<Or>(f); }

// Since nothing is renamed, a free variable of h can become bound: putting Var{"X"} for p inside
// Mu{"X", Prop{"p"}} ties it to that Mu.
mmc_formula subst_formula(const mmc_formula& f, const mmc_formula& g, const mmc_formula& h) {
  return Qorfixpointcore::subst<logic>(f, g, h);
}
mmc_formula formula_to_positive(const mmc_formula& f) { return Qorfixpointcore::to_positive<logic>(f, false); }
// The flag true starts the conversion as if f already stood under a negation, so no Neg has to be
// wrapped around it.
mmc_formula neg_formula_to_positive(const mmc_formula& f) { return Qorfixpointcore::to_positive<logic>(f, true); }
bool is_positive(const mmc_formula& f) { return Qorfixpointcore::is_positive<logic>(f); }

bool is_closed(const mmc_formula& f) { return Qorfixpointcore::is_closed<logic>(f); }
bool is_guarded(const mmc_formula& f) { return Qorfixpointcore::is_guarded<logic>(f); }
bool is_guarded_wrt(const mmc_formula& f, const std::string& x) {
  return Qorfixpointcore::is_guarded_wrt<logic>(f, x);
}
bool is_uniquely_bound(const mmc_formula& f) { return Qorfixpointcore::is_uniquely_bound<logic>(f); }
// With two binders of X and a free X0 in f, the first binder keeps X, and the second skips X0 and
// becomes X1.
mmc_formula make_uniquely_bound(const mmc_formula& f) { return Qorfixpointcore::make_uniquely_bound<logic>(f); }
// In Or{Var{"X"}, Diamond{Var{"X"}}} with x = "X", the left occurrence is replaced by r and the
// one below the Diamond stays.
mmc_formula guarded_flatten(const mmc_formula& f, const std::string& x, const mmc_formula& r) {
  return Qorfixpointcore::guarded_flatten<logic>(f, x, r);
}
// Pass the result through make_uniquely_bound before decomposing it, because decomposition fails
// on two binders of one name.
mmc_formula guarded_transform(const mmc_formula& f) { return Qorfixpointcore::guarded_transform<logic>(f); }
mmc_formula guarded_kupferman_vardi_wolper_transform(const mmc_formula& f) {
  return Qorfixpointcore::guarded_kupferman_vardi_wolper_transform<logic>(f);
}

decomposed_formula normal_form_formula_to_decomposed_formula(const mmc_formula& f) {
  return Qorfixpointcore::decompose<logic>(f);
}
std::int64_t decomposed_formula_subformula_cardinality(const decomposed_formula& d) {
  return static_cast<std::int64_t>(d.nodes.size());
}
decomposed_formula sort_decomposed_formula(const decomposed_formula& d, const comparator_builder& builder) {
  return Qorfixpointcore::sort_decomposed<logic>(d, builder);
}
std::int64_t get_formula_depth(const decomposed_formula& d, const decomposed_node& n) {
  return Qorfixpointcore::get_formula_depth<logic>(d, n, "Qormmcformula.get_formula_depth");
}
std::function<mmc_formula(int)> decomposed_formula_to_formula(const decomposed_formula& d) {
  // The converter owns a copy of the table, so it stays usable after d is gone. Copies of the
  // returned function share the visited marks, so a call on one changes what the others return.
  auto table = std::make_shared<const decomposed_formula>(d);
  auto visited = std::make_shared<std::vector<char>>(d.variables.size(), 0);
  return [table, visited](int i) {
    return Qorfixpointcore::node_to_formula<logic>(*table, *visited, i, "Qormmcformula.decomposed_formula_to_formula");
  };
}
std::string format_decomposed_formula(const decomposed_formula& d, int i) {
  // Fresh marks on each call make the text depend on d and i alone, not on earlier calls.
  std::vector<char> visited(d.variables.size(), 0);
  return format_formula(
      Qorfixpointcore::node_to_formula<logic>(d, visited, i, "Qormmcformula.format_decomposed_formula"));
}

void PrintTo(const mmc_formula& f, std::ostream* os) { *os << format_formula(f); }

} // namespace Qormmcformula
