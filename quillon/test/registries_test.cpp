#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillon/src/automata/namedregistry.hpp"

namespace {

using Registry = Namedregistry::registry<int>;

std::vector<std::string> ascending(const Registry& r) {
  std::vector<std::string> ids;
  r.enumerate([&](const std::string& id, const int&) { ids.push_back(id); });
  return ids;
}

} // namespace

TEST(NamedRegistry, VisitsIdentifiersInAscendingByteOrderWhateverTheRegistrationOrder) {
  Registry r("Procedure `");
  // Upper case before lower case, a proper prefix first, bytes from 128 up last.
  for (const char* id : {"pdl", "\xc3\xa9t", "mmc", "ctlstar", "ctl", "Z", "ltmc"}) r.add(id, 0);
  const std::vector<std::string> expected{"Z", "ctl", "ctlstar", "ltmc", "mmc", "pdl", "\xc3\xa9t"};
  EXPECT_EQ(ascending(r), expected);
  // A fold that conses each identifier yields them in descending order.
  auto consed = r.fold(
      [](const std::string& id, const int&, std::vector<std::string> acc) {
        acc.insert(acc.begin(), id);
        return acc;
      },
      std::vector<std::string>{});
  EXPECT_EQ(consed, std::vector<std::string>(expected.rbegin(), expected.rend()));
}

TEST(NamedRegistry, DuplicateFailsWithTheRegistryTextAndKeepsTheFirstEntry) {
  Registry r("partial solver `");
  r.add("torvane", 1);
  try {
    r.add("torvane", 2);
    ADD_FAILURE() << "duplicate accepted";
  } catch (const Qorexceptions::Failure& e) {
    EXPECT_STREQ(e.what(), "partial solver `torvane' already registered!\n");
  }
  EXPECT_EQ(r.find("torvane"), 1);
  EXPECT_EQ(r.size(), 1u);
}

TEST(NamedRegistry, LookupIsExactAndAbsentKeysAreNotFound) {
  Registry r("Solver `");
  EXPECT_EQ(r.fold([](const std::string&, const int&, int acc) { return acc + 1; }, 42), 42);
  r.add("mmc", 5);
  EXPECT_TRUE(r.mem("mmc"));
  for (const char* absent : {"MMC", "", "mm", "mmc "}) {
    EXPECT_FALSE(r.mem(absent)) << absent;
    EXPECT_THROW(r.find(absent), Qorexceptions::NotFound) << absent;
  }
}
