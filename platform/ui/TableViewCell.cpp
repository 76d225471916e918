// The table's row cell (its labels, image, accessory, editing and delete
// marks, and how it draws them) and the section header and footer view.
#include "platform/ui/TableView.h"

#include <algorithm>
#include <cmath>

#include "platform/Log.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/SectionIndexView.h"

namespace platform::ui {

// ---- TableViewCell --------------------------------------------------------------------

TableViewCell::TableViewCell(Style style, std::string reuseIdentifier)
    : View(Rect(0, 0, 320, 44)), style_(style), reuseIdentifier_(std::move(reuseIdentifier)) {
  setBackgroundColor(Color::whiteColor());
  // Added before any other subview, so accessories added later lie above it and a background view
  // inserted at index 0 goes beneath it.
  contentView_ = make<View>(bounds());
  contentView_->setAutoresizingMask(autoresizing::FlexibleWidth | autoresizing::FlexibleHeight);
  contentView_->setInternal(true);
  addSubview(contentView_);
}

// A title label that exists is printed even when its text is empty; a detail only when it has
// text. A selected row titled Inbox reads: text="Inbox" selected.
std::string TableViewCell::describe() const {
  std::string s;
  if (textLabel_) s += "text=\"" + textLabel_->text() + "\"";
  if (detailTextLabel_ && !detailTextLabel_->text().empty()) s += " detail=\"" + detailTextLabel_->text() + "\"";
  if (selected_) s += " selected";
  if (deleteConfirmation_) s += " delete-confirmation";
  return s;
}

// Asking for the label creates it, so code that only wants to know whether there is one calls
// hasTextLabel(). The new label has no frame until the layout requested here runs.
Label* TableViewCell::textLabel() {
  if (!textLabel_) {
    textLabel_ = make<Label>();
    textLabel_->setFont(Font::system(18));
    textLabel_->setInternal(true);
    contentView_->addSubview(textLabel_);
    setNeedsLayout();
  }
  return textLabel_.get();
}

Label* TableViewCell::detailTextLabel() {
  if (!detailTextLabel_) {
    detailTextLabel_ = make<Label>();
    // The style has no setter, so the font, colour and alignment chosen at creation hold for the
    // label's life.
    detailTextLabel_->setFont(Font::system(style_ == Style::Subtitle ? 13 : 17));
    detailTextLabel_->setTextColor(style_ == Style::Value2 ? Color::systemBlue() : Color::gray());
    if (style_ == Style::Value1) detailTextLabel_->setTextAlignment(TextAlignment::Right);
    detailTextLabel_->setInternal(true);
    contentView_->addSubview(detailTextLabel_);
    setNeedsLayout();
  }
  return detailTextLabel_.get();
}

ImageView* TableViewCell::imageView() {
  if (!imageView_) {
    imageView_ = make<ImageView>();
    imageView_->setContentMode(ContentMode::Center);
    contentView_->addSubview(imageView_);
    setNeedsLayout();
  }
  return imageView_.get();
}

void TableViewCell::setAccessoryType(Accessory a) {
  accessory_ = a;
  // The old button goes first, so repeated calls on a reused cell never pile buttons up. Types
  // without a button are stroked by draw(), and layoutSubviews() keeps room for them.
  if (accessoryButton_) accessoryButton_->removeFromSuperview(), accessoryButton_.reset();
  if (a == Accessory::DetailDisclosureButton || a == Accessory::DetailButton) {
    auto b = Button::withType(Button::Type::DetailDisclosure);
    b->addTarget(ControlEvent::TouchUpInside, [this](Control&) {
      // The row is looked up at the tap, not captured, because a reused cell shows a different row
      // each time. In the reuse queue table_ is null and the tap does nothing.
      if (table_)
        if (auto p = table_->indexPathForCell(this)) table_->userTapAccessory(*p);
    });
    accessoryButton_ = b;
    addSubview(b);
  }
  setNeedsLayout();
}

void TableViewCell::setAccessoryView(ViewPtr v) {
  if (accessoryView_) accessoryView_->removeFromSuperview();
  accessoryView_ = std::move(v);
  // A null view leaves the right end to the accessory type: draw() strokes its marks only while no
  // accessory view is set.
  if (accessoryView_) addSubview(accessoryView_);
  setNeedsLayout();
}

void TableViewCell::setBackgroundView(ViewPtr v) {
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(v);
  if (backgroundView_) insertSubview(backgroundView_, 0);
  setNeedsLayout();
}

void TableViewCell::setSelected(bool s, bool) {
  selected_ = s;
  // The selection fills are pale (draw()): the titles keep their own dark
  // colours on them; white highlighted text would all but vanish.
}

void TableViewCell::setHighlighted(bool h, bool) { highlighted_ = h; }

void TableViewCell::setEditing(bool e, bool) {
  editing_ = e;
  // This clears the cell's flag alone; TableView::setEditing resets the table's own deleteRow_.
  if (!e) deleteConfirmation_ = false;
  setNeedsLayout();
}

// Works inwards from the right edge: index inset, then accessory or Delete button, then the
// content view in what is left, and last the image and labels in the content view's own
// coordinates.
void TableViewCell::layoutSubviews() {
  // The table's section index covers the right edge: what the row shows
  // ends before it.
  Rect full = bounds();
  Rect b(full.x(), full.y(), std::max(0.0, full.width() - indexInset_), full.height());
  // An accessory keeps the titles' inset from the right edge and sits
  // centred on the row; the content ends a gap before it.
  // While the row is edited, or shows its Delete, the accessory steps aside
  // and the Delete button has the right end to itself: the content ends
  // before it.
  double accessoryW = 0;
  const bool accessoryAside = editing_ || deleteConfirmation_;
  ViewPtr acc = accessoryView_ ? accessoryView_ : accessoryButton_;
  if (acc && accessoryAside) {
    // Only an accessory hidden here is marked, so one the app had hidden itself stays hidden when
    // editing ends.
    if (!acc->isHidden()) {
      acc->setHidden(true);
      accessoryHiddenForEditing_ = true;
    }
  } else if (acc) {
    if (accessoryHiddenForEditing_) acc->setHidden(false);
    accessoryHiddenForEditing_ = false;
    Rect f = acc->frame();
    // In a 320 wide row a 20 wide accessory takes 20 + 15 + 10 = 45: it sits at x 285 and the
    // content ends at 275.
    accessoryW = f.width() + kAccessoryInset + 10;
    acc->setFrame(Rect(b.maxX() - f.width() - kAccessoryInset, (b.height() - f.height()) / 2, f.width(), f.height()));
  } else if (accessory_ != Accessory::None && !accessoryAside) {
    // Drawn marks have no frame to measure. 30 is enough for the wider one, the checkmark, which
    // starts 29 from the right edge in draw().
    accessoryW = 30;
  }
  const double confirmationW = deleteConfirmation_ ? kDeleteConfirmationWidth : 0;
  // The 38 clears the delete control, which draw() puts from x 10 to 32. TableView::touchesEnded
  // takes the same 38 as the control's touch area, so the two must change together.
  double indent = indentationLevel * indentationWidth + (editing_ ? 38 : 0);
  if (backgroundView_) backgroundView_->setFrame(full);
  // Editing with Delete shown, a 320 wide row without indentation leaves 320 - 82 - 38 = 200. The
  // clamp keeps a very narrow row from getting a negative width.
  contentView_->setFrame(Rect(indent, 0, std::max(0.0, b.width() - accessoryW - confirmationW - indent), b.height()));
  Rect c = contentView_->bounds();
  double x = 15;
  // An image view without an image takes no room, so titles start at 15; a 30 wide image moves
  // them to 60. The image keeps its own size.
  if (imageView_ && imageView_->image()) {
    Size s = imageView_->image()->size();
    imageView_->setFrame(Rect(x, (c.height() - s.height) / 2, s.width, s.height));
    x += s.width + 15;
  }
  double w = std::max(0.0, c.width() - x - 10);
  bool hasDetail = detailTextLabel_ && !detailTextLabel_->text().empty();
  if (textLabel_) {
    if (style_ == Style::Subtitle && hasDetail) {
      // In a 44 high row the title spans 1 to 23 and the detail 23 to 41, so they meet without
      // overlapping.
      textLabel_->setFrame(Rect(x, c.height() / 2 - 21, w, 22));
      detailTextLabel_->setFrame(Rect(x, c.height() / 2 + 1, w, 18));
    } else if (style_ == Style::Value1 && hasDetail) {
      textLabel_->setFrame(Rect(x, 0, w * 0.6, c.height()));
      detailTextLabel_->setFrame(Rect(x + w * 0.6, 0, w * 0.4, c.height()));
    } else if (style_ == Style::Value2 && hasDetail) {
      // Here the detail comes first, in a 90 wide column, and the title follows after a gap of 6.
      detailTextLabel_->setFrame(Rect(x, 0, 90, c.height()));
      textLabel_->setFrame(Rect(x + 96, 0, std::max(0.0, w - 96), c.height()));
    } else {
      textLabel_->setFrame(Rect(x, 0, w, c.height()));
    }
  }
}

// Later steps paint over earlier ones: the selection fill lies under all marks, and the Delete
// button covers its end of the separator.
void TableViewCell::draw(GraphicsContext& g, const Rect& full) const {
  // SelectionStyle::None suppresses the fill for both states, but the flags are still kept and
  // reported.
  if ((selected_ || highlighted_) && selectionStyle_ != SelectionStyle::None)
    g.fillRect(full, selectionStyle_ == SelectionStyle::Gray ? Color::white(0.85) : Color::rgb(0.85, 0.9, 1));
  // Marks keep clear of the table's section index, as the content does.
  Rect b(full.x(), full.y(), std::max(0.0, full.width() - indexInset_), full.height());
  if (editing_) {
    // TableView::rectForDeleteControl repeats this square in the table's space, so a change here
    // is needed there too.
    g.fillEllipse(Rect(10, b.midY() - 11, 22, 22), Color::red());
    g.line({15, b.midY()}, {27, b.midY()}, Color::whiteColor(), 3);
  }
  // The conditions match layoutSubviews(), which keeps room for a mark only in these cases.
  if (!accessoryView_ && !accessoryButton_ && !editing_ && !deleteConfirmation_) {
    Color c = Color::gray();
    if (accessory_ == Accessory::DisclosureIndicator) {
      // x is the tip of the arrow: at 305 in a 320 wide row, with both arms starting at 300.
      double x = b.maxX() - kAccessoryInset, y = b.midY();
      g.line({x - 5, y - 6}, {x, y}, c, 2);
      g.line({x, y}, {x - 5, y + 6}, c, 2);
    } else if (accessory_ == Accessory::Checkmark) {
      double x = b.maxX() - kAccessoryInset - 14, y = b.midY();
      g.line({x, y}, {x + 5, y + 5}, tintColor(), 2);
      g.line({x + 5, y + 5}, {x + 14, y - 6}, tintColor(), 2);
    }
  }
  // Half a point up keeps the whole stroke inside the cell: in a 44 high row it covers 43 to 44.
  // It runs the full width, under the section index as well.
  if (separator_) g.line({15, full.maxY() - 0.5}, {full.maxX(), full.maxY() - 0.5}, Color::white(0.8), 1);
  if (deleteConfirmation_) {
    // The same width is taken from the content in layoutSubviews(), and
    // TableView::rectForDeleteConfirmation gives this place to the touch code.
    Rect del(b.maxX() - kDeleteConfirmationWidth, 0, kDeleteConfirmationWidth, b.height());
    g.fillRect(del, Color::red());
    g.drawText("Delete", del, Font::system(15), Color::whiteColor(), TextAlignment::Center);
  }
}

// ---- header / footer view ------------------------------------------------------------------

TableViewHeaderFooterView::TableViewHeaderFooterView(std::string id)
    : View(Rect(0, 0, 320, 22)), reuseIdentifier_(std::move(id)) {
  setBackgroundColor(Color::white(0.94));
  contentView_ = make<View>(bounds());
  textLabel_ = make<Label>();
  textLabel_->setFont(Font::boldSystem(15));
  textLabel_->setTextColor(Color::darkGray());
  addSubview(contentView_);
  contentView_->addSubview(textLabel_);
}

std::string TableViewHeaderFooterView::describe() const { return "text=\"" + textLabel_->text() + "\""; }

void TableViewHeaderFooterView::layoutSubviews() {
  contentView_->setFrame(bounds());
  // The 15 on the left lines the title up with the rows' titles, and 15 stays free on the right:
  // 290 of a 320 wide header.
  textLabel_->setFrame(Rect(15, 0, std::max(0.0, bounds().width() - 30), bounds().height()));
}

}  // namespace platform::ui
