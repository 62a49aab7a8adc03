/*
 * Keeps one process-wide table from identifier to procedure and description. Registration, lookup,
 * enumeration and folding all reach it through cell(), so they work on the same entries.
 */
#include "quillon/src/automata/modelcheckinggamesregistry.hpp"

namespace Modelcheckinggamesregistry {

namespace {

// The table is built on the first call, so registering during static initialisation does not
// depend on the order of source files.
Namedregistry::registry<entry>& cell() {
  static Namedregistry::registry<entry> r("Procedure `");
  return r;
}

} // namespace

// Clearing destroys the entries, so references obtained earlier from find_modelchecking_procedure
// dangle afterwards.
void init() { cell().clear(); }

void register_modelchecking_procedure(modelchecking_procedure procedure, const std::string& identifier,
                                      const std::string& description) {
  cell().add(identifier, {std::move(procedure), description});
}

bool mem_modelchecking_procedure(const std::string& identifier) { return cell().mem(identifier); }

const entry& find_modelchecking_procedure(const std::string& identifier) { return cell().find(identifier); }

void enum_modelchecking_procedures(
    const std::function<void(const modelchecking_procedure&, const std::string&, const std::string&)>& f) {
  cell().enumerate([&](const std::string& id, const entry& e) { f(e.procedure, id, e.description); });
}

namespace detail {
const Namedregistry::registry<entry>& procedures() { return cell(); }
} // namespace detail

} // namespace Modelcheckinggamesregistry
