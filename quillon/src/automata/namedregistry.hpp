// The shape shared by the program's registries of procedures and back ends:
// an ordered map from identifier to entry, filled once at start-up and read
// afterwards, visited in ascending byte order of the identifiers.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "qorlib/src/data/qorexceptions.hpp"

namespace Namedregistry {

// Fails with prefix + identifier + "' already registered!\n", the prefix
// naming the registry ("Procedure `", "Solver `", "partial solver `").
[[noreturn]] void already_registered(const std::string& prefix, const std::string& identifier);

template <class Entry>
class registry {
public:
  explicit registry(std::string duplicate_prefix) : prefix_(std::move(duplicate_prefix)) {}

  // Checked before anything is stored: a duplicate leaves the registry as it was.
  void add(const std::string& identifier, Entry entry) {
    auto it = entries_.lower_bound(identifier);
    if (it != entries_.end() && it->first == identifier) already_registered(prefix_, identifier);
    entries_.emplace_hint(it, identifier, std::move(entry));
  }

  bool mem(const std::string& identifier) const { return entries_.count(identifier) != 0; }

  // The not-found failure when the identifier is absent.
  const Entry& find(const std::string& identifier) const {
    auto it = entries_.find(identifier);
    if (it == entries_.end()) throw Qorexceptions::NotFound();
    return it->second;
  }

  // f(identifier, entry) per entry, ascending identifiers. std::string orders
  // by unsigned bytes, a proper prefix first.
  template <class F>
  void enumerate(F&& f) const {
    for (const auto& [identifier, entry] : entries_) f(identifier, entry);
  }

  // acc := f(identifier, entry, acc) per entry, ascending identifiers.
  template <class Acc, class F>
  Acc fold(F&& f, Acc acc) const {
    for (const auto& [identifier, entry] : entries_) acc = f(identifier, entry, std::move(acc));
    return acc;
  }

  std::size_t size() const { return entries_.size(); }
  void clear() { entries_.clear(); }

private:
  std::string prefix_;
  std::map<std::string, Entry> entries_;
};

} // namespace Namedregistry
