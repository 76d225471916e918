// Signing in on the login screen, as the README's user would.
#include "tests/journeys/support/Journey.h"

namespace journey {
namespace {

TEST_F(Journey, SignIn) {
  Person& bob = person("bob", "bob");
  bob.picture("login-screen");
  std::fprintf(stderr, "%s\n", bob.screen().text.c_str());
}

}  // namespace
}  // namespace journey
