// The screens of one contact reached from other tabs: the details of a
// known contact and adding a new one. For now titled screens that keep what
// they were given, holding their place until the buddy list fills them.
//
// Threads: main thread only.
// Ownership: made by the screen that pushes them; the navigation keeps them.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

class NgnContact;

class ContactDetailsController : public platform::ui::ViewController {
 public:
  // `nibName`: "ContactDetails".
  explicit ContactDetailsController(const std::string& nibName = "ContactDetails");
  const char* className() const override { return "ContactDetailsController"; }
  void viewDidLoad() override;
  const std::shared_ptr<NgnContact>& contact() const { return contact_; }
  void setContact(std::shared_ptr<NgnContact> contact);

 private:
  std::shared_ptr<NgnContact> contact_;
};

class AddUser : public platform::ui::ViewController {
 public:
  AddUser();
  const char* className() const override { return "AddUser"; }
  void viewDidLoad() override;
  const std::string& userId() const { return userId_; }
  void setUserId(std::string userId) { userId_ = std::move(userId); }

 private:
  std::string userId_;
};
