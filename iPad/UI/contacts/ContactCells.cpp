/*
 * Builds three table cells: a two-line contact row that can turn into a single "add more" line, a
 * compact name-and-id row, and a favourite's row. Each constructor creates its subviews once, and
 * layoutSubviews then fits the width-dependent ones to the content view, so a frame that starts at
 * x 0 is often just a placeholder. The contact row is filled through separate setters and switches
 * mode by hiding and showing views. The favourite's row is filled in one call, which also looks up
 * presence through the engine.
 */
#include "iPad/UI/contacts/ContactCells.h"

#include <algorithm>

#include "engine/services/impl/NgnContact.h"
#include "engine/services/impl/NgnEngine.h"
#include "engine/services/impl/NgnFavorite.h"
#include "iPad/UI/contacts/ContactPresence.h"
#include "messaging/NgnPresenceService.h"
#include "platform/ui/Image.h"

using namespace platform::ui;

// ---- ContactViewCell ----------------------------------------------------------

ContactViewCell::ContactViewCell() : TableViewCell(Style::Default, kReuseIdentifier) {
  imageViewAvatar = make<ImageView>(Rect(12, 11, 64, 64));
  imageViewAvatar->layer().cornerRadius = 8;
  // The corner radius rounds the layer only; without clipping, a square picture would still show
  // its corners.
  imageViewAvatar->setClipsToBounds(true);
  contentView()->addSubview(imageViewAvatar);
  labelDisplayName = make<Label>(Rect(90, 16, 400, 26));
  labelDisplayName->setFont(Font::boldSystem(18));
  contentView()->addSubview(labelDisplayName);
  labelUserName = make<Label>(Rect(90, 46, 400, 22));
  labelUserName->setFont(Font::system(15));
  labelUserName->setTextColor(Color::gray());
  contentView()->addSubview(labelUserName);
  imageViewStatus = make<ImageView>(Rect(0, 35, 16, 16));
  contentView()->addSubview(imageViewStatus);
  labelAddMore = make<Label>(Rect(90, 30, 400, 26));
  labelAddMore->setFont(Font::system(18));
  labelAddMore->setTextColor(Color::rgb255(0, 122, 255));
  // Starts hidden, so a new cell is in contact mode; describe() reads this flag to tell the two
  // modes apart.
  labelAddMore->setHidden(true);
  contentView()->addSubview(labelAddMore);
}

std::string ContactViewCell::describe() const {
  if (!labelAddMore->isHidden()) return "addMore=\"" + labelAddMore->text() + "\"";
  std::string s = "name=\"" + labelDisplayName->text() + "\" user=\"" + labelUserName->text() + "\"";
  // The status is reported only when it is visible and has an image, which also keeps name() from
  // being called on a null image.
  if (!imageViewStatus->isHidden() && imageViewStatus->image()) s += " status=" + imageViewStatus->image()->name();
  return s;
}

void ContactViewCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  // The texts start at 90 and stop 50 short of the right edge, leaving room for the status icon.
  // With a width of 320 they end at 270 and the icon spans 284 to 300. Below 140 the text width is
  // held at 0 instead of going negative.
  double w = contentView()->bounds().width();
  labelDisplayName->setFrame(Rect(90, 16, std::max(0.0, w - 140), 26));
  labelUserName->setFrame(Rect(90, 46, std::max(0.0, w - 140), 22));
  labelAddMore->setFrame(Rect(90, 30, std::max(0.0, w - 140), 26));
  imageViewStatus->setFrame(Rect(w - 36, 35, 16, 16));
}

void ContactViewCell::setDisplayName(const std::string& text) { labelDisplayName->setText(text); }

// Besides setting the text, this returns the cell to contact mode. A reused cell that last showed
// the "add more" line needs this call, since setDisplayName changes no visibility.
void ContactViewCell::setUserName(const std::string& text) {
  labelUserName->setText(text);
  labelUserName->setHidden(false);
  labelDisplayName->setHidden(false);
  imageViewAvatar->setHidden(false);
  imageViewStatus->setHidden(false);
  labelAddMore->setHidden(true);
}

// Hides the name, id and status but keeps their contents; setUserName undoes the switch.
void ContactViewCell::setAddMore(const std::string& text) {
  labelAddMore->setText(text);
  imageViewStatus->setHidden(true);
  labelUserName->setHidden(true);
  labelDisplayName->setHidden(true);
  labelAddMore->setHidden(false);
}

void ContactViewCell::setimageViewAvatar(ImagePtr image) { imageViewAvatar->setImage(std::move(image)); }
void ContactViewCell::setimageViewStatus(ImagePtr image) { imageViewStatus->setImage(std::move(image)); }

// ---- ContactFilterCell --------------------------------------------------------

ContactFilterCell::ContactFilterCell(std::string reuseIdentifier)
    : TableViewCell(Style::Default, std::move(reuseIdentifier)) {
  avatarImage = make<ImageView>(Rect(10, 8, 44, 44));
  avatarImage->layer().cornerRadius = 6;
  avatarImage->setClipsToBounds(true);
  contentView()->addSubview(avatarImage);
  userName = make<Label>(Rect(64, 6, 300, 24));
  userName->setFont(Font::boldSystem(17));
  contentView()->addSubview(userName);
  userId = make<Label>(Rect(64, 32, 300, 20));
  userId->setFont(Font::system(14));
  userId->setTextColor(Color::gray());
  contentView()->addSubview(userId);
}

void ContactFilterCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  // 64 is the left edge of the texts and 10 the right margin: a width of 320 gives 246.
  const double width = std::max(0.0, contentView()->bounds().width() - 64 - 10);
  userName->setFrame(Rect(64, 6, width, 24));
  userId->setFrame(Rect(64, 32, width, 20));
}

std::string ContactFilterCell::describe() const {
  return "name=\"" + userName->text() + "\" id=\"" + userId->text() + "\"";
}

// ---- FavoriteCell ---------------------------------------------------------------

FavoriteCell::FavoriteCell() : TableViewCell(Style::Default, kReuseIdentifier) {
  imageViewAvatar = make<ImageView>(Rect(6, 4, 36, 36));
  contentView()->addSubview(imageViewAvatar);
  labelDisplayName = make<Label>(Rect(52, 0, 400, 44));
  labelDisplayName->setFont(Font::system(17));
  contentView()->addSubview(labelDisplayName);
  labelPhoneType = make<Label>(Rect(0, 0, 80, 44));
  labelPhoneType->setHidden(true);
  contentView()->addSubview(labelPhoneType);
  imageViewPhoneType = make<ImageView>(Rect(0, 10, 24, 24));
  contentView()->addSubview(imageViewPhoneType);
  imageViewStatus = make<ImageView>(Rect(0, 14, 16, 16));
  contentView()->addSubview(imageViewStatus);
  buttonDetails = make<Button>(Rect(0, 0, 44, 44), Button::Type::DetailDisclosure);
  buttonDetails->setHidden(true);
  contentView()->addSubview(buttonDetails);
}

void FavoriteCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  double w = contentView()->bounds().width();
  // The name stops 90 before the right edge, ahead of both icons. With a width of 320 it ends at
  // 230, the media icon spans 240 to 264 and the status icon 280 to 296.
  labelDisplayName->setFrame(Rect(52, 0, std::max(0.0, w - 52 - 90), 44));
  imageViewPhoneType->setFrame(Rect(w - 80, 10, 24, 24));
  imageViewStatus->setFrame(Rect(w - 40, 14, 16, 16));
}

ImagePtr FavoriteCell::imageForMediaType(int mediaType) {
  // Loaded on the first call and then shared by all favourite cells.
  static ImagePtr audio = Image::named("type_audio"), video = Image::named("type_video"), sms = Image::named("type_sms");
  switch (mediaType) {
    case 1: return audio;
    // 2 and 3 share the video icon; a value outside 1 to 4 yields null, so the row gets no media
    // icon.
    case 2:
    case 3: return video;
    case 4: return sms;
    default: return nullptr;
  }
}

void FavoriteCell::setFavorite(std::shared_ptr<NgnFavorite> favorite) {
  favorite_ = std::move(favorite);
  // Cleared before the null check, so a null favourite leaves no text from the row's previous use.
  labelDisplayName->setText("");
  labelPhoneType->setText("");
  if (!favorite_) return;
  labelDisplayName->setText(favorite_->displayName());
  buttonDetails->setHidden(true);
  imageViewPhoneType->setImage(imageForMediaType(favorite_->mediaType()));
  auto* engine = NgnEngine::getInstance();
  auto* presence = engine ? engine->getPresenceService() : nullptr;
  // Presence is looked up by the favourite's number. A missing engine, service or presence entry
  // falls back to status 0. The icon is a snapshot: a later change shows only after another
  // setFavorite call.
  auto p = presence ? presence->getPresence(favorite_->number()) : nullptr;
  imageViewStatus->setImage(Image::named(contacts::presenceIconName(p ? int(p->presenceStatus()) : 0)));
  // The local shared pointer keeps the contact alive while avatarImage works on the raw pointer,
  // which is null when the favourite has no contact.
  auto contact = favorite_->contact();
  imageViewAvatar->setImage(contacts::avatarImage(contact.get()));
}
