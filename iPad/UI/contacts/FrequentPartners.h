// Groups of people the user tends to invite to meetings together: edges
// (pairs of candidates invited together) are clustered by single linkage
// when the two outer people's inclusive circles of partners overlap enough
// (Jaccard index at least the threshold). Pure functions; any thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace contacts {

using PartnerEdge = std::pair<int, int>;  // (lo, hi) candidate positions
using PartnerGroup = std::set<PartnerEdge>;

// The groups of `rowCount` edges, each the first two of `perRow` integers
// of its row in `rows`; ordered by their sorted edge lists. The threshold
// is compared in double precision after widening (0.2f lets a similarity
// of exactly 1/5 stay below it). A repeated edge belongs to its last copy's
// group; the group of an earlier copy keeps the edge but never merges.
std::set<PartnerGroup> partition(const int32_t* rows, int rowCount, int perRow, float threshold);

// The edges among candidates (named by position) whose ids, written one
// after the other either way, are a key of the pair counter; a <= b,
// a candidate with itself included, at most as many as there are keys.
std::vector<PartnerEdge> partnerEdges(const std::vector<std::string>& candidateIds,
                                      const std::set<std::string>& pairKeys);

// A group's members (ascending) and its hub: the member touched by most of
// its edges (an edge with itself counts twice), the lowest position on a tie.
struct PartnerHub {
  int hub = -1;
  std::vector<int> members;
};
PartnerHub hubOf(const PartnerGroup& group);

// The grid's order of a participant list whose display names are `names`,
// given the names the user last arranged (`stored`): positions into the
// list. A stored order of another length is ignored (the list as it is);
// otherwise each stored name takes the first unused participant of that
// name, and participants no name matched are dropped, unless none matched.
std::vector<size_t> dragOrder(const std::vector<std::string>& names, const std::vector<std::string>& stored);

}  // namespace contacts
