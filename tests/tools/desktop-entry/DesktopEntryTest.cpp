// tools/install-desktop-entry as a person runs it, and a tulvex: link
// opened by the desktop through Debian's xdg-open without a desktop
// environment (its generic road reads the entry's Exec itself). Everything
// lives in a private folder: the XDG data and configuration folders, and a
// stand-in for the program that writes the arguments it was started with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/Shell.h"

namespace {

using testsupport::commandOutput;
using testsupport::readFile;

constexpr char kLink[] = "tulvex://0103:secret@127.0.0.1:19601/";

class DesktopEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::run("command -v xdg-open && command -v xdg-mime")) GTEST_SKIP() << "xdg-utils is not installed";
    char pattern[] = "/tmp/itulvex-desktop-entry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }

  // A folder holding a stand-in "itulvex" that notes its arguments.
  std::string programFolder(const std::string& name) {
    std::string folder = dir_ + "/" + name;
    std::filesystem::create_directories(folder);
    std::string program = folder + "/itulvex";
    std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" << dir_
                           << "/started.txt'\n";
    chmod(program.c_str(), 0755);
    return folder;
  }

  // A command in the private desktop: its own HOME and XDG folders, a
  // display named (xdg-open looks for one) and no desktop environment.
  std::string inDesktop(const std::string& command) const {
    return "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME='" + dir_ + "' XDG_DATA_HOME='" + dir_ +
           "/data' XDG_CONFIG_HOME='" + dir_ + "/config' XDG_DATA_DIRS='" + dir_ +
           "/data:/usr/share' DISPLAY=:99 " + command + " 2>&1; echo \"exit $?\"";
  }

  std::string install(const std::string& folder) const {
    return commandOutput(inDesktop(std::string("'") + ITULVEX_SOURCE_DIR + "/tools/install-desktop-entry' '" + folder +
                                   "'"));
  }

  std::string dir_;
};

TEST_F(DesktopEntryTest, XdgOpenStartsTheProgramWithTheLinkWhereverItWasBuilt) {
  // A plain build folder, and one whose path has a blank (the entry then
  // names the program through a link of its own).
  for (const char* name : {"build/bin", "my builds/bin"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove(dir_ + "/started.txt");
    std::string out = install(programFolder(name));
    ASSERT_NE(out.find("exit 0"), std::string::npos) << out;
    std::string entry = readFile(dir_ + "/data/applications/itulvex.desktop");
    EXPECT_EQ(entry.find("Exec=\""), std::string::npos) << entry;
    EXPECT_EQ(commandOutput(inDesktop("xdg-mime query default x-scheme-handler/tulvex")),
              "itulvex.desktop\nexit 0\n");

    out = commandOutput(inDesktop(std::string("xdg-open '") + kLink + "'"));
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out << "\n" << entry;
    EXPECT_EQ(readFile(dir_ + "/started.txt"), std::string("--window\n") + kLink + "\n") << entry;
  }
}

TEST_F(DesktopEntryTest, AFolderWithoutTheProgramIsRefusedAndNothingIsInstalled) {
  std::filesystem::create_directories(dir_ + "/empty");
  std::string out = install(dir_ + "/empty");
  EXPECT_NE(out.find("no program"), std::string::npos) << out;
  EXPECT_NE(out.find("exit 2"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/data/applications/itulvex.desktop"));
}

}  // namespace
