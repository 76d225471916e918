// The document service's list reply read without a request: what each field
// becomes, and replies that must give an empty list rather than harm.
#include <gtest/gtest.h>

#include <string>

#include "whiteboard/DocumentService.h"

namespace {

using documentservice::readDocumentList;

TEST(DocumentList, FieldsReadAsText) {
  auto list = readDocumentList(R"({"documents":[
      {"Name":"plan.xlsx","Owner":"ann","FileSize":2048,"ViewURL":"http://v/1","EditURL":"http://e/1"},
      {"Name":{"first":"x"},"Owner":7,"ViewURL":true,"EditURL":["http://e/2"],"FileSize":"1536"},
      {"Name":null,"FileSize":[1]},
      "not a record"]})");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "plan.xlsx");
  EXPECT_EQ(list[0].owner, "ann");
  EXPECT_EQ(list[0].fileSize, 2048);
  EXPECT_EQ(list[0].editURL, "http://e/1");
  // A list or record where a text belongs reads as nothing, not as its JSON.
  EXPECT_EQ(list[1].name, "");
  EXPECT_EQ(list[1].owner, "7");
  EXPECT_EQ(list[1].viewURL, "true");
  EXPECT_EQ(list[1].editURL, "");
  EXPECT_EQ(list[1].fileSize, 1536);
  EXPECT_EQ(list[2].name, "");
  EXPECT_EQ(list[2].fileSize, 0);
}

TEST(DocumentList, HostileRepliesGiveNoDocuments) {
  // Nested far deeper than any list: once this was written back out as the
  // name, one stack frame per level, and the stack ran out.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string cases[] = {
      R"({"documents":[{"Name":)" + deep + "}]}",
      R"({"documents":)" + deep + "}",
      deep,
      "",
      "{\"documents\":[{\"Name\":\"a\"}",
      "{\"documents\":[{\"Name\":\"\xff\"}]}",
  };
  for (const auto& reply : cases) {
    SCOPED_TRACE(reply.substr(0, 40));
    EXPECT_TRUE(readDocumentList(reply).empty());
  }
}

}  // namespace
