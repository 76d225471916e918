// Captions under pictures and videos (other clients send them) and a voice
// note whose download failed, laid out in a chat list as the chat screen
// shows it, in both orientations: the caption shows whole inside its bubble,
// the time label is clear of it and of the waiting icon, and each row is
// tall enough for what it holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "engine/services/impl/NgnImage.h"
#include "iPad/UI/chat/BaloonCell.h"
#include "messaging/NgnSMS.h"
#include "platform/ui/Font.h"
#include "platform/ui/TestHarness.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Window.h"
#include "tests/iPad/UI/bubble/BubbleFixture.h"

namespace {

using namespace platform::ui;
using bubbletest::BubbleList;
using bubbletest::BubbleTest;
using Event = std::shared_ptr<NgnHistorySMSEvent>;

using bubbletest::str;

bool overlaps(const Rect& a, const Rect& b) {
  return a.x() < b.maxX() && b.x() < a.maxX() && a.y() < b.maxY() && b.y() < a.maxY();
}

// A frame inside the media bubble, in the cell's space.
Rect inCell(const Rect& bubble, const Rect& inside) {
  return Rect(bubble.x() + inside.x(), bubble.y() + inside.y(), inside.width(), inside.height());
}

const std::string kShort = "Sunset at the harbour";
const std::string kLong =
    "The whole team on the pier after the launch, with the old lighthouse behind us and the ferry just leaving; "
    "Anna took it from the boat, which is why it leans a little to the left.";

class CaptionTest : public BubbleTest {
 protected:
  // A picture or video with a gradient thumbnail of `size` and a caption.
  Event captioned(bool video, int status, Size size, const std::string& caption) {
    const std::string url = "http://127.0.0.1:9/m/c" + std::to_string(++media_) + (video ? ".mp4" : ".png");
    Event e = mediaEvent(status, "0912", video ? NgnSMS::videoSMS(url, caption) : NgnSMS::imageSMS(url, caption),
                         size);
    std::vector<uint8_t> rgba;
    for (int y = 0; y < int(size.height); ++y)
      for (int x = 0; x < int(size.width); ++x)
        rgba.insert(rgba.end(), {uint8_t(40), uint8_t(x), uint8_t(255 - y), uint8_t(255)});
    NgnImage gradient(int(size.width), int(size.height), rgba);
    EXPECT_TRUE(e->setThumbnailsImage(&gradient));
    return e;
  }

  // Shows `events` in a chat list turned to each orientation and calls
  // `check` with the list once it settled; keeps a picture of each.
  template <typename Check>
  void inBothOrientations(std::vector<Event> events, const std::string& name, Check check) {
    auto list = std::make_shared<BubbleList>(std::move(events), &parent_);
    parent_.screen = list;
    auto window = std::make_shared<Window>();
    window->setRootViewController(list);
    window->makeKeyAndVisible();
    for (auto [orientation, suffix] :
         {std::pair{Orientation::LandscapeLeft, "-landscape"}, std::pair{Orientation::Portrait, "-portrait"}}) {
      SCOPED_TRACE(suffix);
      ui_.rotate(orientation);
      ui_.settle();
      list->table->reloadData();
      ui_.settle();
      keepPicture(name + suffix);
      check(*list->table);
      // The check scrolled to the last row: the list's end.
      keepPicture(name + suffix + "-end");
    }
    window.reset();
  }

  void keepPicture(const std::string& name) {
    const auto png = env_.root() / (name + ".png");
    ASSERT_TRUE(ui_.screenshot(png));
    if (const char* keep = std::getenv("ITULVEX_UI_PICTURES"))
      std::filesystem::copy_file(png, std::filesystem::path(keep) / png.filename(),
                                 std::filesystem::copy_options::overwrite_existing);
  }

  int media_ = 0;
};

// The bubble's picture view: the first view it holds.
View* firstContent(View& v) {
  for (const auto& s : v.subviews())
    if (!s->isInternal()) return s.get();
  return nullptr;
}

// Every shown part of a row lies inside the row.
void expectInsideRow(chat::BaloonCell& cell) {
  const double rowHeight = cell.bounds().height();
  for (const auto& v : cell.contentView()->subviews()) {
    if (v->isHidden() || v->isInternal()) continue;
    EXPECT_LE(v->frame().maxY(), rowHeight) << v->className() << " " << str(v->frame()) << " spills out of the row";
  }
}

TEST_F(CaptionTest, CaptionShowsWholeInItsBubbleClearOfTheTimeInARowTallEnough) {
  struct Case {
    const char* what;
    bool video;
    int status;  // 2: incoming (left), 32: own (right)
    Size thumbnail;
    std::string caption;
  };
  const std::vector<Case> cases = {
      {"left picture, no caption", false, 2, {200, 120}, ""},
      {"left picture, short caption", false, 2, {160, 120}, kShort},
      {"right picture, long caption", false, 32, {200, 130}, kLong},
      {"left video, long caption", true, 2, {160, 120}, kLong},
      {"right video, short caption", true, 32, {120, 90}, kShort},
      {"right picture 142 high, no caption", false, 32, {180, 142}, ""},
      {"left picture 260 high, no caption", false, 2, {200, 260}, ""},
      {"right video 200 high, no caption", true, 32, {150, 200}, ""},
  };
  std::vector<Event> events;
  for (const auto& c : cases) events.push_back(captioned(c.video, c.status, c.thumbnail, c.caption));
  events.front()->setShowDate(true);

  inBothOrientations(events, "captions", [&](TableView& table) {
    for (size_t row = 0; row < cases.size(); ++row) {
      const Case& c = cases[row];
      SCOPED_TRACE(c.what);
      table.scrollToRow({0, int(row)}, TableView::ScrollPosition::Middle, false);
      ui_.settle();
      auto* cell = dynamic_cast<chat::BaloonCell*>(table.cellForRow({0, int(row)}));
      ASSERT_TRUE(cell && cell->btnImage());
      const Rect bubble = cell->btnImage()->frame();
      expectInsideRow(*cell);
      EXPECT_LE(bubble.maxY(), cell->bounds().height()) << "bubble " << str(bubble) << " taller than its row";
      ASSERT_TRUE(cell->newStyleDateLabel());
      const Rect time = cell->newStyleDateLabel()->frame();
      // The avatar and the time sit at the bubble's foot, as without a caption.
      EXPECT_EQ(cell->avatarImageView()->frame().maxY(), bubble.maxY());
      EXPECT_EQ(time.maxY(), bubble.maxY());
      EXPECT_TRUE(cell->labelContent()->text().empty()) << "no text bubble follows a caption";
      if (c.caption.empty()) {
        EXPECT_TRUE(!cell->lblCaption() || cell->lblCaption()->isHidden());
        continue;
      }
      TextView* caption = cell->lblCaption();
      ASSERT_TRUE(caption && !caption->isHidden());
      EXPECT_EQ(caption->text(), c.caption);
      EXPECT_EQ(caption->superview(), cell->btnImage());
      const Rect box = caption->frame();
      const Rect picture = firstContent(*cell->btnImage())->frame();
      EXPECT_EQ(box.x(), picture.x());
      EXPECT_EQ(box.width(), picture.width());
      EXPECT_EQ(box.y(), picture.maxY());
      // The text view draws 8 points in from each edge: its text fits there.
      const Size text = measureText(c.caption, caption->font(), box.width() - 16);
      EXPECT_LE(text.height, box.height() - 16) << "the caption is cut";
      EXPECT_LE(box.maxY(), bubble.height()) << "the caption runs out of its bubble";
      EXPECT_FALSE(overlaps(inCell(bubble, box), time)) << "time " << str(time) << " on the caption";
    }
  });
}

// A caption adds its box to the row of the same picture or video without
// one, whatever the table's width (it wraps in the picture's width). A
// picture taller than the rule's 117 gets its own height, caption or not.
TEST_F(CaptionTest, RowHeightGrowsByTheCaptionsBox) {
  struct Case {
    const char* what;
    bool video;
    Size thumbnail;
    std::string caption;
    bool showDate;
    double captionless;  // the row's height without caption (a tall picture: its own height's)
  };
  const std::vector<Case> cases = {
      {"picture, short caption", false, {160, 120}, kShort, false, 195},
      {"picture, long caption", false, {160, 120}, kLong, true, 205},
      {"tall picture, short caption", false, {200, 150}, kShort, false, 225},
      {"video, short caption", true, {160, 120}, kShort, false, 215},
      {"video, long caption", true, {120, 90}, kLong, true, 225},
  };
  chat::BaloonCell sizing;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Event without = captioned(c.video, 2, c.thumbnail, "");
    Event with = captioned(c.video, 2, c.thumbnail, c.caption);
    without->setShowDate(c.showDate);
    with->setShowDate(c.showDate);
    show(with);
    ASSERT_TRUE(cell_->lblCaption() && !cell_->lblCaption()->isHidden());
    const double box = cell_->lblCaption()->frame().height();
    EXPECT_GT(box, 16);
    for (double width : {1024.0, 768.0, 700.0}) {
      SCOPED_TRACE(width);
      EXPECT_EQ(chat::BaloonCell::getHeight(without, width, sizing), c.captionless);
      EXPECT_EQ(chat::BaloonCell::getHeight(with, width, sizing), c.captionless + box);
    }
  }
  // Pictures up to the rule's 117 keep its height; taller ones get their own,
  // with or without caption.
  EXPECT_EQ(chat::BaloonCell::getHeight(captioned(false, 2, {200, 100}, ""), 700, sizing), 175);
  EXPECT_EQ(chat::BaloonCell::getHeight(captioned(false, 2, {200, 142}, ""), 700, sizing), 217);
  EXPECT_EQ(chat::BaloonCell::getHeight(captioned(false, 2, {200, 300}, ""), 700, sizing), 375);
}

TEST_F(CaptionTest, AFailedVoiceDownloadShowsItsTimeApartFromTheWaitingIcon) {
  auto voice = [&](int status) {
    return store(status, "0912", NgnSMS::audioSMS("http://127.0.0.1:9/m/v" + std::to_string(++media_) + ".wav"));
  };
  std::vector<Event> events = {voice(64), voice(64)};
  events.front()->setShowDate(true);
  inBothOrientations(events, "voice-failed", [&](TableView& table) {
    for (int row = 0; row < 2; ++row) {
      SCOPED_TRACE(row);
      auto* cell = dynamic_cast<chat::BaloonCell*>(table.cellForRow({0, row}));
      ASSERT_TRUE(cell && cell->btnImage() && cell->newStyleDateLabel());
      const Rect bubble = cell->btnImage()->frame();
      View* waiting = firstContent(*cell->btnImage());
      ASSERT_TRUE(waiting);
      const Rect icon = inCell(bubble, waiting->frame());
      const Rect time = cell->newStyleDateLabel()->frame();
      EXPECT_FALSE(overlaps(icon, time)) << "time " << str(time) << " on the waiting icon " << str(icon);
      expectInsideRow(*cell);
      // The retry icon of the failed download stands on the waiting icon,
      // inside the bubble, and its tap offers the download again.
      Button* retry = cell->btnFailed();
      ASSERT_TRUE(retry && !retry->isHidden());
      EXPECT_EQ(retry->superview(), cell->btnImage());
      const Rect at = inCell(bubble, retry->frame());
      EXPECT_TRUE(icon.contains(at)) << "retry " << str(at) << " off the waiting icon " << str(icon);
      EXPECT_FALSE(overlaps(at, time));
    }
  });
}

}  // namespace
