/*
 * Keeps one process-wide table from identifier to procedure and description, which every function
 * here reaches through cell().
 */
#include "quillon/src/automata/validitygamesregistry.hpp"

namespace Validitygamesregistry {

namespace {

// Built on the first call, so it exists even when another file's static initializer registers
// early.
Namedregistry::registry<entry>& cell() {
  static Namedregistry::registry<entry> r("Procedure `");
  return r;
}

} // namespace

// Drops earlier registrations, so it must run before them.
void init() { cell().clear(); }

void register_validity_procedure(validity_procedure procedure, const std::string& identifier,
                                const std::string& description) {
  cell().add(identifier, {std::move(procedure), description});
}

bool mem_validity_procedure(const std::string& identifier) { return cell().mem(identifier); }

const entry& find_validity_procedure(const std::string& identifier) { return cell().find(identifier); }

void enum_validity_procedures(
    const std::function<void(const validity_procedure&, const std::string&, const std::string&)>& f) {
  // Reorders the arguments: f takes the procedure before its identifier.
  cell().enumerate([&](const std::string& id, const entry& e) { f(e.procedure, id, e.description); });
}

namespace detail {
// Const view of the live table, not a copy.
const Namedregistry::registry<entry>& procedures() { return cell(); }
} // namespace detail

} // namespace Validitygamesregistry
