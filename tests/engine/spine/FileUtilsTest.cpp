/*
 * Exercises the file helpers in the documents folder of the test environment, and the turning of
 * arbitrary text into a single file name. The helpers that create and list folders take paths
 * relative to the documents folder, while those that test, move, delete or date a file get
 * absolute ones, and the tests pass each accordingly.
 */
#include "engine/services/impl/NgnFileUtils.h"

#include <fstream>

#include "tests/engine/spine/SpineTestEnv.h"

namespace fs = std::filesystem;

namespace {

class FileUtilsTest : public SpineTest {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  // Its folder must exist already.
  void touch(const fs::path& p) { std::ofstream(p) << "x"; }
};

}  // namespace

TEST_F(FileUtilsTest, PathsUnderTheDocumentsFolder) {
  EXPECT_EQ(fs::path(NgnFileUtils::getDocumentDirectory()), documents());
  EXPECT_EQ(NgnFileUtils::generateFilePathFromFileOrDirectory("a/b.txt"), documents().string() + "/a/b.txt");
}

TEST_F(FileUtilsTest, CreatesEachLevel) {
  EXPECT_TRUE(NgnFileUtils::createDirectoryAndSubDirectory("a/b/c"));
  EXPECT_TRUE(fs::is_directory(documents() / "a"));
  EXPECT_TRUE(fs::is_directory(documents() / "a/b"));
  EXPECT_TRUE(fs::is_directory(documents() / "a/b/c"));
  EXPECT_TRUE(NgnFileUtils::createDirectoryAndSubDirectory("a/b/c"));  // again: nothing to do

  EXPECT_FALSE(NgnFileUtils::createDirectory("x/y"));  // parent missing
  touch(documents() / "file");
  EXPECT_FALSE(NgnFileUtils::createDirectory("file"));  // a file is in the way
}

TEST_F(FileUtilsTest, ListsDeletesAndMoves) {
  EXPECT_EQ(NgnFileUtils::listFileInDirectory("missing"), std::nullopt);
  fs::create_directories(documents() / "d/sub");
  touch(documents() / "d/b");
  touch(documents() / "d/a");
  touch(documents() / "d/sub/inner");
  // The names come sorted, although b was made first, and sub is listed without its content.
  EXPECT_EQ(NgnFileUtils::listFileInDirectory("d"), (std::vector<std::string>{"a", "b", "sub"}));

  std::string d = (documents() / "d").string();
  EXPECT_TRUE(NgnFileUtils::isFileExist(d + "/a"));
  EXPECT_TRUE(NgnFileUtils::moveFileFromSoure(d + "/a", d + "/moved"));
  EXPECT_FALSE(NgnFileUtils::isFileExist(d + "/a"));
  EXPECT_FALSE(NgnFileUtils::moveFileFromSoure(d + "/a", d + "/again"));

  // Deleting what is not there counts as success, for a file here and for a folder at the end.
  EXPECT_TRUE(NgnFileUtils::deleteFileWithPath(d + "/nothing"));
  EXPECT_TRUE(NgnFileUtils::deleteFileWithPath(d + "/b"));
  EXPECT_FALSE(fs::exists(d + "/b"));
  // Removes subfolders with their content too, but keeps the folder itself.
  EXPECT_TRUE(NgnFileUtils::deleteAllFilesInDirectory(d));
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_TRUE(fs::is_empty(d));
  EXPECT_TRUE(NgnFileUtils::deleteAllFilesInDirectory(d + "/missing"));
}

TEST_F(FileUtilsTest, LastModified) {
  auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  touch(documents() / "f");
  auto t = NgnFileUtils::getFileLastModified((documents() / "f").string());
  EXPECT_GT(t, before);
  EXPECT_LT(t, std::chrono::system_clock::now() + std::chrono::seconds(5));
  // A missing file gets a recent time, not the epoch.
  EXPECT_GT(NgnFileUtils::getFileLastModified((documents() / "none").string()), before);
}

TEST_F(FileUtilsTest, RemoteTextMakesSafeNames) {
  // Slashes, backslashes and control characters each become one underscore; an empty name, "." and
  // ".." become "_". The explicit length of 4 keeps the NUL inside the sample.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"0042@sip.example.com", "0042@sip.example.com"},
      {"../../etc/passwd", ".._.._etc_passwd"},
      {"..", "_"},
      {".", "_"},
      {"", "_"},
      {"a\\b", "a_b"},
      {std::string("a\0b\n", 4), "a_b_"},
      {"张三", "张三"},
  };
  for (const auto& c : cases) EXPECT_EQ(NgnFileUtils::safeFileName(c.in), c.out) << c.in;

  std::string longName(150, 'a');
  longName += std::string(60, 'b');
  EXPECT_EQ(NgnFileUtils::safeFileName(longName).size(), 200u);
  std::string han;
  for (int i = 0; i < 100; ++i) han += "张";                // 3 bytes each
  // The limit is 200 bytes: 66 characters of 3 bytes make 198, and a 67th would not fit.
  EXPECT_EQ(NgnFileUtils::safeFileName(han).size(), 198u);  // whole characters only

  for (const char* hostile : {"../x", "/etc/passwd", "..", "a/../../b"}) {
    fs::path p = NgnFileUtils::safePathInFolder(documents(), hostile);
    // An unchanged parent shows that the text added exactly one path component.
    EXPECT_EQ(p.parent_path(), documents()) << hostile;
    EXPECT_NE(p.filename(), "..") << hostile;
  }
}
