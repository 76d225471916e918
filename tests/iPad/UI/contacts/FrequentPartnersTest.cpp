/*
 * Checks, on small literal inputs, how pair counters become groups of contacts and how a stored
 * order of names is applied to a list. Contacts are handled as indices into the caller's list:
 * partnerEdges turns id keys into index pairs, partition groups those pairs, and hubOf names a
 * group's central contact and members. The tests feed each step by hand rather than chaining them,
 * and need no shell or fixture.
 */
#include "iPad/UI/contacts/FrequentPartners.h"

#include <gtest/gtest.h>

namespace contacts {
namespace {

std::vector<int32_t> rowsOf(const std::vector<PartnerEdge>& edges) {
  std::vector<int32_t> rows;
  for (const auto& [a, b] : edges) rows.insert(rows.end(), {a, b});
  return rows;
}

TEST(FrequentPartnersTest, PartitionGroupsEdgesByOverlappingCircles) {
  struct Case {
    const char* name;
    std::vector<PartnerEdge> edges;
    std::vector<std::vector<PartnerEdge>> groups;
    // One hub per expected group, in the same order; on a tie the lower index is expected, as 3
    // for the lone pair 3-5.
    std::vector<int> hubs;
  };
  // In the chain, pairs 0-1 and 1-2 share 1: the circles {0,1} and {1,2,3} of their outer ends
  // have one of four people in common, 1/4. For 1-2 and 2-3 they are {0,1,2} and {2,3,4}, 1/5,
  // which must exceed the threshold to merge.
  const Case cases[] = {
      {"wedge of similarity 1/3 merges", {{0, 1}, {0, 2}}, {{{0, 1}, {0, 2}}}, {0}},
      {"chain: 1/4 merges, exactly 1/5 does not",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}},
       {{{0, 1}, {1, 2}}, {{2, 3}, {3, 4}}},
       {1, 3}},
      {"one pair", {{3, 5}}, {{{3, 5}}}, {3}},
      {"a person with itself stays alone", {{0, 1}, {1, 1}, {0, 2}}, {{{0, 1}, {0, 2}}, {{1, 1}}}, {0, 1}},
      {"written either way", {{2, 0}, {1, 0}}, {{{0, 1}, {0, 2}}}, {0}},
      {"two separate pairs", {{0, 1}, {2, 3}}, {{{0, 1}}, {{2, 3}}}, {0, 2}},
      {"nothing", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = rowsOf(c.edges);
    auto groups = partition(rows.data(), static_cast<int>(c.edges.size()), 2, 0.2f);
    // Stops here on a mismatch, since the loop indexes the expected groups and hubs by k.
    ASSERT_EQ(groups.size(), c.groups.size());
    size_t k = 0;
    for (const auto& g : groups) {
      EXPECT_EQ(std::vector<PartnerEdge>(g.begin(), g.end()), c.groups[k]);
      EXPECT_EQ(hubOf(g).hub, c.hubs[k]);
      ++k;
    }
  }
  // Rows may carry more than two integers; only the first two count.
  const int32_t wide[] = {0, 1, 9, 0, 2, 9};
  EXPECT_EQ(partition(wide, 2, 3, 0.2f).size(), 1u);
  // A lower threshold lets the 1/5 wedge of the chain merge too.
  auto chain = rowsOf({{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  EXPECT_EQ(partition(chain.data(), 4, 2, 0.19f).size(), 1u);
}

TEST(FrequentPartnersTest, HubsMembersAndEdgesFromTheCounters) {
  PartnerHub h = hubOf({{0, 1}, {0, 2}});
  EXPECT_EQ(h.hub, 0);
  EXPECT_EQ(h.members, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(hubOf({{3, 5}}).members, (std::vector<int>{3, 5}));

  // Keys are the later id then the earlier one; either order is accepted.
  EXPECT_EQ(partnerEdges({"0100", "0200", "0300"}, {"02000100", "01000300"}),
            (std::vector<PartnerEdge>{{0, 1}, {0, 2}}));
  // Both halves name the same contact, giving a pair of it with itself.
  EXPECT_EQ(partnerEdges({"0100", "0200"}, {"01000100"}), (std::vector<PartnerEdge>{{0, 0}}));
  // Two contacts with the same id match more pairs than there are keys.
  EXPECT_EQ(partnerEdges({"0100", "0100", "0200"}, {"01000200"}), (std::vector<PartnerEdge>{{0, 2}}));
  EXPECT_TRUE(partnerEdges({"0100", "0200"}, {}).empty());
}

TEST(FrequentPartnersTest, StoredDragOrder) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* name;
    Names stored;
    std::vector<size_t> order;
  };
  const Names list{"Bob", "Carol", "Dave", "Bob"};
  // Each stored name takes the first unused position bearing it, so the two Bobs give 0, then 3.
  // With Caroline stored, Carol's position 1 is left out of the result.
  const Case cases[] = {
      {"rearranged", {"Dave", "Bob", "Bob", "Carol"}, {2, 0, 3, 1}},
      {"one name fewer: ignored", {"Dave", "Bob", "Carol"}, {0, 1, 2, 3}},
      {"a renamed contact is missing", {"Dave", "Bob", "Caroline", "Bob"}, {2, 0, 3}},
      {"nothing matches: kept", {"W", "X", "Y", "Z"}, {0, 1, 2, 3}},
      {"none stored", {}, {0, 1, 2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dragOrder(list, c.stored), c.order);
  }
}

}  // namespace
}  // namespace contacts
