/*
 * Turns pairs of people invited together into groups, and replays a saved arrangement of a
 * participant list. partnerEdges finds the pairs, partition clusters them and hubOf picks the
 * central member of a group. Positions index the caller's candidate list throughout, so that list
 * has to keep its order between these calls. dragOrder is independent of the three and matches by
 * name. No function keeps state between calls.
 */
#include "iPad/UI/contacts/FrequentPartners.h"

#include <algorithm>
#include <map>

namespace contacts {

namespace {
PartnerEdge ordered(int a, int b) { return {std::min(a, b), std::max(a, b)}; }

size_t intersectionSize(const std::set<int>& a, const std::set<int>& b) {
  size_t n = 0;
  for (auto i = a.begin(), j = b.begin(); i != a.end() && j != b.end();) {
    if (*i < *j) {
      ++i;
    } else if (*j < *i) {
      ++j;
    } else {
      ++n, ++i, ++j;
    }
  }
  return n;
}
}  // namespace

std::set<PartnerGroup> partition(const int32_t* rows, int rowCount, int perRow, float threshold) {
  std::set<PartnerGroup> result;
  if (!rows || rowCount <= 0 || perRow < 2) return result;

  // Every usable row starts as its own group, keyed by row number; owner maps an edge to the group
  // that now holds it.
  std::map<int, PartnerGroup> groups;
  std::map<PartnerEdge, int> owner;
  int n = 0;
  for (int i = 0; i < rowCount; ++i) {
    const int u = rows[i * perRow], v = rows[i * perRow + 1];
    if (u < 0 || v < 0) continue;  // not a candidate position
    const PartnerEdge e = ordered(u, v);
    groups[i] = {e};
    owner[e] = i;
    n = std::max(n, e.second + 1);
  }

  std::vector<std::set<int>> nb(static_cast<size_t>(n));
  for (int i = 0; i < rowCount; ++i) {
    const int u = rows[i * perRow], v = rows[i * perRow + 1];
    if (u < 0 || v < 0) continue;
    nb[u].insert(v);
    nb[v].insert(u);
  }
  // Each circle includes its own person. For edges 0-1 and 1-2 the circles of 0 and 2 are {0,1}
  // and {1,2}: one shared person of three, so 0.33, which joins both edges at a threshold of 0.2.
  for (int x = 0; x < n; ++x) nb[x].insert(x);

  struct Wedge {
    PartnerEdge a, b;
    double similarity;
  };
  std::vector<Wedge> wedges;
  for (int g = 0; g < n; ++g) {
    for (auto i = nb[g].begin(); i != nb[g].end(); ++i) {
      if (*i == g) continue;
      for (auto j = std::next(i); j != nb[g].end(); ++j) {
        if (*j == g) continue;
        const double c = static_cast<double>(intersectionSize(nb[*i], nb[*j]));
        const double s = c / (static_cast<double>(nb[*i].size() + nb[*j].size()) - c);
        wedges.push_back({ordered(g, *i), ordered(g, *j), s});
      }
    }
  }

  const double t = static_cast<double>(threshold);
  // Every wedge that passes is merged, so the order of the wedges cannot change the final groups
  // and no sorting is needed.
  for (const Wedge& w : wedges) {
    if (!(w.similarity >= t)) continue;
    int a = owner[w.a], b = owner[w.b];
    if (a == b) continue;
    if (groups[a].size() < groups[b].size()) std::swap(a, b);  // equal sizes: b into a
    for (const PartnerEdge& e : groups[b]) {
      groups[a].insert(e);
      owner[e] = a;
    }
    groups.erase(b);
  }
  // The result is a set, so copies of a repeated edge that merged with nothing come out as one
  // group.
  for (auto& [id, g] : groups) result.insert(std::move(g));
  return result;
}

std::vector<PartnerEdge> partnerEdges(const std::vector<std::string>& ids, const std::set<std::string>& pairKeys) {
  std::vector<PartnerEdge> edges;
  const size_t capacity = pairKeys.size();
  for (size_t a = 0; a < ids.size(); ++a)
    for (size_t b = a; b < ids.size(); ++b) {
      if (edges.size() >= capacity) return edges;
      if (pairKeys.count(ids[a] + ids[b]) || pairKeys.count(ids[b] + ids[a]))
        edges.emplace_back(static_cast<int>(a), static_cast<int>(b));
    }
  return edges;
}

PartnerHub hubOf(const PartnerGroup& group) {
  std::map<int, int> touches;
  for (const auto& [a, b] : group) {
    ++touches[a];
    ++touches[b];
  }
  PartnerHub out;
  int best = 0;
  for (const auto& [position, count] : touches) {
    out.members.push_back(position);
    // The strict comparison over ascending positions settles ties. Edges (0,1) and (1,2) touch 1
    // twice, so the hub is 1; an empty group leaves -1.
    if (count > best) best = count, out.hub = position;
  }
  return out;
}

std::vector<size_t> dragOrder(const std::vector<std::string>& names, const std::vector<std::string>& stored) {
  std::vector<size_t> identity(names.size());
  for (size_t i = 0; i < names.size(); ++i) identity[i] = i;
  if (stored.empty() || stored.size() != names.size()) return identity;
  std::vector<bool> used(names.size(), false);
  std::vector<size_t> order;
  for (const auto& name : stored)
    for (size_t i = 0; i < names.size(); ++i)
      if (!used[i] && names[i] == name) {
        // Marking positions lets equal names take different participants: names A, B, A with
        // stored A, A, B give 0, 2, 1.
        used[i] = true;
        order.push_back(i);
        break;
      }
  return order.empty() ? identity : order;
}

}  // namespace contacts
