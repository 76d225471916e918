// Plain rows of one person: `ContactViewCell` (a contact with avatar, names
// and presence icon, or an add-more row), `ContactFilterCell` (a directory
// record: name, id and avatar) and `FavoriteCell` (a favourite with its
// media icon and the presence of its number).
//
// Threads: main thread only.
// Ownership: made and reused by their tables.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/TableView.h"

class NgnFavorite;

class ContactViewCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ContactViewCellIdentifier";
  static const char* reuseIdentifierName() { return kReuseIdentifier; }
  static double getHeight() { return 87; }
  ContactViewCell();
  const char* className() const override { return "ContactViewCell"; }
  std::string describe() const override;

  void setDisplayName(const std::string& text);
  // A contact row: names, avatar and presence icon show, the add-more label
  // hides.
  void setUserName(const std::string& text);
  // An add-more row: only the add-more label and the avatar (the caller's
  // add picture) show.
  void setAddMore(const std::string& text);
  void setimageViewAvatar(platform::ui::ImagePtr image);
  void setimageViewStatus(platform::ui::ImagePtr image);
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::Label> labelDisplayName, labelUserName, labelAddMore;
  std::shared_ptr<platform::ui::ImageView> imageViewAvatar, imageViewStatus;
};

class ContactFilterCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "ContactFilterCell";
  explicit ContactFilterCell(std::string reuseIdentifier = kReuseIdentifier);
  const char* className() const override { return "ContactFilterCell"; }
  std::string describe() const override;
  // The name and the id take the row's width, up to its Add button.
  void layoutSubviews() override;
  std::shared_ptr<platform::ui::Label> userName, userId;
  std::shared_ptr<platform::ui::ImageView> avatarImage;
};

class FavoriteCell : public platform::ui::TableViewCell {
 public:
  static constexpr const char* kReuseIdentifier = "FavoriteCellIdentifier";
  FavoriteCell();
  const char* className() const override { return "FavoriteCell"; }
  // "type_audio" (1), "type_video" (2, 3), "type_sms" (4), else null.
  static platform::ui::ImagePtr imageForMediaType(int mediaType);
  void setFavorite(std::shared_ptr<NgnFavorite> favorite);
  const std::shared_ptr<NgnFavorite>& favorite() const { return favorite_; }
  void layoutSubviews() override;

  std::shared_ptr<platform::ui::Label> labelDisplayName, labelPhoneType;
  std::shared_ptr<platform::ui::ImageView> imageViewPhoneType, imageViewStatus, imageViewAvatar;
  std::shared_ptr<platform::ui::Button> buttonDetails;

 private:
  std::shared_ptr<NgnFavorite> favorite_;
};
