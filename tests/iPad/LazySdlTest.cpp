// The application's stand-ins for SDL2: the library is not mapped until the
// first call; then calls reach it (no error yet, an event queue that is
// empty before any subsystem runs).
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/support/MappedLibraries.h"

namespace {

using testsupport::mapped;

TEST(LazySdl, LoadsOnFirstCall) {
  EXPECT_FALSE(mapped("libSDL2"));
  // The real library's answer, not the stand-in's text for a missing one.
  EXPECT_STREQ(SDL_GetError(), "");
  EXPECT_TRUE(mapped("libSDL2"));
  SDL_Event event;
  EXPECT_EQ(SDL_PollEvent(&event), 0);
  EXPECT_EQ(SDL_HasClipboardText(), SDL_FALSE);  // no video subsystem: nothing to read
}

}  // namespace
