// The element model, the session data and the colour codec of the commands.
#include <gtest/gtest.h>

#include "engine/services/impl/NgnContact.h"
#include "whiteboard/DataApp.h"
#include "whiteboard/DocumentObj.h"
#include "whiteboard/FileUtils.h"
#include "whiteboard/NSPageObj.h"
#include "whiteboard/PathCell.h"
#include "whiteboard/WBData.h"

namespace {

// Checks the whiteboard's data classes without a screen or a relay: colours turned into command
// text and back, the defaults and growth of strokes, pages and documents, and the user name and
// drawing settings kept for the session. The colour tests walk tables of the two small structs,
// one for each direction. The session tests work on process-wide instances, so what they store
// stays there after they end.
struct Encoding {
  const char* name;
  WBColor color;
  const char* hex;
  // The same ARGB bits as hex, written as a signed 32-bit decimal: FFFF0000 is 4294901760
  // unsigned, and less 4294967296 that is -65536. Without an alpha byte the value stays positive.
  const char* wire;
};

// Each component is scaled by 255 and cut, not rounded: 0.999 gives 254.7 and so FE, 0.5 gives
// 127.5 and so 7F.
TEST(WhiteboardColourCodec, EncodesColoursAsTheCommandsCarryThem) {
  const Encoding cases[] = {
      {"opaque red", WBColor::rgb(1, 0, 0), "#FFFF0000", "-65536"},
      {"white given as grey", WBColor::grey(1, 1), "#FFFFFFFF", "-1"},
      {"white given as RGB", WBColor::rgb(1, 1, 1), "#FFFFFFFF", "-1"},
      {"black", WBColor::rgb(0, 0, 0), "#FF000000", "-16777216"},
      {"0.999 truncates to FE", WBColor::rgb(0.999, 0, 0), "#FFFE0000", "-131072"},
      {"0.5 truncates to 7F", WBColor::rgb(0, 0.5, 0), "#FF007F00", "-16744704"},
      {"half-transparent blue loses its alpha", WBColor::rgb(0, 0, 1, 0.5), "#FF0000FF", "-16776961"},
      {"a pattern has no alpha byte", WBColor::pattern(), "#FFFFFF", "16777215"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FileUtils::hexStringFromUIColor(c.color), c.hex);
    EXPECT_EQ(FileUtils::wireFromColor(c.color), c.wire);
  }
}

struct Decoding {
  const char* wire;
  WBColor color;
};

// Text that holds no number gives opaque black, the same as "0".
TEST(WhiteboardColourCodec, EveryReceivedColourIsOpaque) {
  const Decoding cases[] = {
      {"-65536", WBColor::rgb(1, 0, 0, 1)},
      {"-1", WBColor::rgb(1, 1, 1, 1)},
      {"-16776961", WBColor::rgb(0, 0, 1, 1)},  // FF0000FF
      {"16777215", WBColor::rgb(1, 1, 1, 1)},   // no alpha byte at all
      {"0", WBColor::rgb(0, 0, 0, 1)},
      {"16711935", WBColor::rgb(1, 0, 1, 1)},  // 00FF00FF: alpha 0 sent, opaque read
      {"not a number", WBColor::rgb(0, 0, 0, 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(FileUtils::colorFromWire(c.wire), c.color);
  }
  // The round trip is lossy by design of the format: alpha 0.25 is dropped when encoding, so the
  // colour comes back with alpha 1.
  EXPECT_EQ(FileUtils::colorFromWire(FileUtils::wireFromColor(WBColor::rgb(0, 1, 0, 0.25))), WBColor::rgb(0, 1, 0, 1));
}

TEST(WhiteboardElementModel, WidthsTruncateAndNewPagesStartEmpty) {
  PathCell cell;
  cell.setLineWidthFloat(3.9f);
  EXPECT_EQ(cell.getLineWidth(), 3);
  EXPECT_FALSE(cell.isText || cell.isImage || cell.getPath() || cell.getPathColor());

  NSPageObj page;
  EXPECT_EQ(page.drawIndex, -1);
  EXPECT_EQ(page.startIndex, 0);
  ASSERT_NE(page.mTrackPath, nullptr);
  EXPECT_TRUE(page.mTrackPath->empty());

  DocumentObj doc;
  doc.addObject(std::make_shared<NSPageObj>());
  // An index outside the document, past the end or negative, is ignored, so the single page
  // survives both calls.
  doc.removeObjectAtIndex(5);
  doc.removeObjectAtIndex(-1);
  EXPECT_EQ(doc.numberOfPage(), 1);
}

TEST(WhiteboardElementModel, AGrowingStrokeKeepsItsSubpathsInOrder) {
  PathCell cell;
  cell.addPath({{{WBPath::Op::kMove, {1, 2}}}});
  // A second call appends to the path the first one created; the quad has to stay behind the move
  // that gives it its starting point.
  cell.addPath({{{WBPath::Op::kQuad, {3, 4, 5, 6}}}});
  ASSERT_TRUE(cell.getPath());
  ASSERT_EQ(cell.getPath()->elements.size(), 2u);
  EXPECT_EQ(cell.getPath()->elements[1].op, WBPath::Op::kQuad);
}

TEST(WhiteboardSessionData, TheLoginStoresTheNormalisedUserName) {
  const std::pair<const char*, const char*> cases[] = {{"4567", "04567"}, {"04567", "04567"}};
  for (const auto& [typed, stored] : cases) {
    // Despite its name this call also stores what it is given, which the next line reads back. A
    // number that already has its leading zero passes through unchanged.
    EXPECT_EQ(DataApp::getInstance()->getUsername(NgnContact::covertToZEVRIId(std::string(typed))), stored);
    EXPECT_EQ(DataApp::getInstance()->username(), stored);
  }
}

TEST(WhiteboardSessionData, AResetGivesFreshSettingsAndDetachesOldHolders) {
  // Taken before the reset so that the old instance can still be compared and read afterwards. The
  // values set on it differ from the defaults, so leftovers would show in the new one.
  auto before = WBData::getInstance();
  before->setLineWith(7);
  before->setLineColor(WBColor::rgb(0, 0, 1));
  before->setPaintMode(3);
  WBData::resetInstance();
  auto after = WBData::getInstance();
  EXPECT_NE(before, after);
  EXPECT_EQ(after->lineWith(), 0);
  EXPECT_FALSE(after->lineColor());
  EXPECT_EQ(after->paintMode(), 0);
  EXPECT_FALSE(after->isLogOut());
  after->setLineWith(2);
  EXPECT_EQ(before->lineWith(), 7);  // the old holder sees none of the new instance's changes
}

}  // namespace
