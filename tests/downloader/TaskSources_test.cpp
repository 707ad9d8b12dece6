#include "downloader/TaskSources.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

// The spare addresses a task pins: never one server twice, even when a list names it
// twice, never more than asked for, and over many draws every address of the list.
TEST(TaskSources, PickAddressesDrawsDistinctAddressesFromTheWholeList) {
  const std::vector<std::string> twice = {"127.0.0.2", "127.0.0.2", "127.0.0.3"};
  for (int draw = 0; draw < 50; ++draw) {
    const auto picked = CTaskSources::PickAddresses(twice, 2);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_NE(picked[0], picked[1]);
  }
  EXPECT_EQ(CTaskSources::PickAddresses(twice, 5).size(), 2u);
  EXPECT_TRUE(CTaskSources::PickAddresses({}, 2).empty());

  std::vector<std::string> ten;
  for (int i = 2; i <= 11; ++i) ten.push_back("127.0.0." + std::to_string(i));
  std::map<std::string, int> seen;
  for (int draw = 0; draw < 300; ++draw) {
    const auto picked = CTaskSources::PickAddresses(ten, 2);
    ASSERT_EQ(std::set<std::string>(picked.begin(), picked.end()).size(), 2u);
    for (const auto& address : picked) ++seen[address];
  }
  // Each address is drawn with probability 1/5; missing one in 300 draws is (4/5)^300.
  EXPECT_EQ(seen.size(), ten.size());
}
