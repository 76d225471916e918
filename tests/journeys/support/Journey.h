// A person's journey through the window, end to end: the service's peers as
// tools/run-peers starts them, and one or two people, each at a real client
// in a window on a private X server. Every journey keeps its pictures, the
// clients' output and debug lines in build/<preset>/journeys/<journey>/.
// Test thread only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/journeys/support/Peers.h"
#include "tests/journeys/support/Person.h"

namespace journey {

class Journey : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts a person at a client signed in as `user` (an account name of
  // the service, "alice"); empty: at the login screen.
  Person& person(const std::string& name, const std::string& user, std::vector<std::string> extraArgs = {});
  Person& person(const std::string& name, Person::Options options);
  // The same person's client ended and started again on the same home.
  Person& restart(Person& p);

  Peers& peers() { return *peers_; }
  const std::string& work() const { return work_; }
  std::string pictures() const { return album_->folder(); }

  std::unique_ptr<Album> album_;
  std::unique_ptr<Peers> peers_;
  std::vector<std::unique_ptr<Person>> people_;
  std::string work_;
};

// Whether two pictures differ in more than `pixels` pixels (a different
// size counts as different).
bool differ(const displaytest::Pixels& a, const displaytest::Pixels& b, size_t pixels = 0);
// How many distinct colours the part of `p` at (x, y, w, h) holds: 1 for a
// blank region.
size_t coloursIn(const displaytest::Pixels& p, int x, int y, int w, int h);

}  // namespace journey
