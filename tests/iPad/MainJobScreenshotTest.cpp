// The main job as "tools/run --screenshot DIR" runs it: run-peers starts
// kamailio, the operator stand-in, prosody and its service component; the
// client registers, signs in to the chat server, draws each tab of its main
// window and ends. Every tab has its picture, which is not blank (the
// screen's title, the bars and the background), differs from the other
// tabs' (each shows its own screen) and shows the tab once loaded.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/Image.h"

namespace {

namespace fs = std::filesystem;

struct JobRun {
  int status = -1;
  std::string output;
};

JobRun runShell(const std::string& command) {
  JobRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return run;
  std::array<char, 4096> buffer;
  size_t n;
  while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) run.output.append(buffer.data(), n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// Distinct colours on a coarse grid over the picture.
size_t coloursOf(const platform::ui::Image& image) {
  std::set<std::array<int, 3>> colours;
  for (int y = 0; y < image.pixelHeight(); y += 8) {
    for (int x = 0; x < image.pixelWidth(); x += 8) {
      auto c = image.pixel(x, y);
      colours.insert({int(c.r * 255), int(c.g * 255), int(c.b * 255)});
    }
  }
  return colours.size();
}

// Whether the picture shows the progress overlay a loading screen puts in
// the middle of the window (a dark box of 200 x 120): each corner of that
// box is dark.
bool showsProgressOverlay(const platform::ui::Image& image) {
  int cx = image.pixelWidth() / 2, cy = image.pixelHeight() / 2;
  for (int dx : {-90, 90}) {
    for (int dy : {-50, 50}) {
      auto c = image.pixel(cx + dx, cy + dy);
      if (c.r + c.g + c.b > 3 * 0.35) return false;
    }
  }
  return true;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(MainJobScreenshotTest, WritesOneDistinctNonBlankPictureOfEachTab) {
  for (const char* tool : {"kamailio", "prosody"}) {
    if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
      GTEST_SKIP() << tool << " is not installed";
  }
  std::string pattern = (fs::temp_directory_path() / "itulvex-shots-XXXXXX").string();
  ASSERT_TRUE(mkdtemp(pattern.data()));
  fs::path folder = fs::path(pattern) / "shots";
  JobRun run = runShell("PEER_LIFETIME=180 timeout 200 " ITULVEX_SOURCE_DIR "/tools/run-peers " ITULVEX_BINARY_DIR
                        "/bin --screenshot " +
                        folder.string() + " 2>&1");
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* line : {"iTulvex: registered", "iTulvex: signed in to the chat server", "iTulvex: unregistered"})
    EXPECT_NE(run.output.find(line), std::string::npos) << "no \"" << line << "\" in:\n" << run.output;

  const std::vector<std::string> tabs = {"0-chats",    "1-contacts", "2-recents",       "3-meetings", "4-dial-pad",
                                        "5-favorites", "6-settings", "7-video-reports", "8-share"};
  std::set<std::string> contents;
  for (const auto& tab : tabs) {
    for (const char* orientation : {"portrait", "landscape"}) {
      fs::path png = folder / (tab + "-" + orientation + ".png");
      SCOPED_TRACE(png.string());
      auto image = platform::ui::Image::fromFile(png.string());
      ASSERT_TRUE(image) << run.output;
      bool portrait = std::string(orientation) == "portrait";
      EXPECT_EQ(image->pixelWidth(), portrait ? 768 : 1024);
      EXPECT_EQ(image->pixelHeight(), portrait ? 1024 : 768);
      EXPECT_GE(coloursOf(*image), 3u) << "a blank picture";
      // The tab as it settles, not its first load.
      EXPECT_FALSE(showsProgressOverlay(*image)) << "drawn while loading";
      contents.insert(readFile(png));
    }
  }
  EXPECT_EQ(contents.size(), tabs.size() * 2) << "two tabs drew the same picture";
  std::error_code ec;
  fs::remove_all(pattern, ec);
}

}  // namespace
