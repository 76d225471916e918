/*
 * Checks resource lookup, Info.plist values and localised string tables against files written into
 * a temporary resource folder. Each test points the environment at its own folder and then asks
 * the shared main bundle, so setResources has to come before the first lookup. Files may be
 * written before or after that call, since lookups are expected to follow what is on disk at the
 * time.
 */
#include "platform/Bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/PropertyList.h"
#include "tests/support/PlatformTestEnv.h"

namespace platform {
namespace {

using test::PlatformTest;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// lookup. Binary mode keeps the UTF-16 bytes as given.
void writeText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

TEST_F(PlatformTest, ResourcesInfoAndStrings) {
  const fs::path res = env.root() / "res";
  env.setResources(res);
  writeText(res / "DefaultSetting.plist", "<plist><dict/></plist>");
  writeText(res / "en.lproj" / "Localizable.strings",
            "/* screens */\n\"Login\" = \"Sign in\";\n// comment\n\"Quote\" = \"say \\\"hi\\\"\\n\";\n"
            "\"Uni\" = \"\\U00e9t\\u00e9\";\n");
  ASSERT_TRUE(plist::writeFile(res / "Info.plist", Dictionary{{"CFBundleShortVersionString", "2.3.1"}}));

  Bundle& b = Bundle::main();
  EXPECT_EQ(b.root(), res);
  EXPECT_EQ(b.pathForResource("DefaultSetting", "plist"), res / "DefaultSetting.plist");
  EXPECT_EQ(b.pathForResource("DefaultSetting", ".plist"), res / "DefaultSetting.plist");
  EXPECT_FALSE(b.pathForResource("Missing", "plist"));
  EXPECT_EQ(b.pathForResource("Localizable", "strings"), res / "en.lproj" / "Localizable.strings");
  EXPECT_EQ(b.shortVersionString(), "2.3.1");
  EXPECT_EQ(b.infoValue("CFBundleName"), Value("iTulvex"));  // built-in where the file is silent
  b.setInfoValue("CFBundleShortVersionString", "9.9");
  EXPECT_EQ(b.shortVersionString(), "9.9");

  EXPECT_EQ(b.localizedString("Login"), "Sign in");
  EXPECT_EQ(b.localizedString("Quote"), "say \"hi\"\n");
  EXPECT_EQ(b.localizedString("Uni"), "\xc3\xa9t\xc3\xa9");
  EXPECT_EQ(b.localizedString("Not translated"), "Not translated");
  EXPECT_EQ(b.localizedString("Login", "NoSuchTable"), "Login");
}

TEST_F(PlatformTest, LocalisationFolderAddedAfterALookupIsSearched) {
  const fs::path res = env.root() / "res";
  writeText(res / "Shared.plist", "<plist><dict/></plist>");
  env.setResources(res);
  Bundle& b = Bundle::main();
  // This miss must not be remembered, or the folder added next would stay unseen; likewise the
  // later hit must not outlive its folder.
  EXPECT_FALSE(b.pathForResource("Late", "strings"));
  writeText(res / "fr.lproj" / "Late.strings", "\"a\" = \"b\";\n");
  EXPECT_EQ(b.pathForResource("Late", "strings"), res / "fr.lproj" / "Late.strings");
  fs::remove_all(res / "fr.lproj");
  EXPECT_FALSE(b.pathForResource("Late", "strings"));
}

TEST_F(PlatformTest, Utf16StringsTableAndBrokenEntries) {
  const fs::path res = env.root() / "res16";
  env.setResources(res);
  std::string text = "\"Call\" = \"Appel\";\n";
  // Little-endian byte order mark; each ASCII character then gets a zero high byte, so 'C' becomes
  // 43 00.
  std::string utf16 = "\xff\xfe";
  for (char c : text) {
    utf16 += c;
    utf16 += '\0';
  }
  writeText(res / "Base.lproj" / "Calls.strings", utf16);
  writeText(res / "Broken.strings", "\"A\" = \"a\";\n\"B\" = oops oops;\n\"C\" = \"c\";\n");
  Bundle& b = Bundle::main();
  EXPECT_EQ(b.localizedString("Call", "Calls"), "Appel");
  EXPECT_EQ(b.localizedString("A", "Broken"), "a");  // entries before the fault are kept
  // The capital C is the key handed back, not the value "c": nothing after the fault in B is
  // loaded.
  EXPECT_EQ(b.localizedString("C", "Broken"), "C");
  EXPECT_TRUE(env.logContains("malformed entry"));
}

}  // namespace
}  // namespace platform
