// The contact screens built and run without the shell: what the contact
// card asks of the navigation (the chat, the calls) when its buttons are
// tapped, through the screen harness on the virtual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/services/impl/NgnContact.h"
#include "iPad/UI/contacts/ContactDetailsController.h"
#include "platform/addressbook/Person.h"
#include "tests/iPad/UI/navigation/ScreenAlone.h"

namespace {

class ContactsAloneTest : public screentest::ScreenAloneTest {
 protected:
  static std::shared_ptr<NgnContact> person(std::vector<std::pair<std::string, std::string>> phones) {
    platform::addressbook::PersonRecord record;
    record.firstName = "Paul";
    for (auto& [kind, number] : phones) record.phones.push_back({kind, number});
    return NgnContact::initWithABRecordRef(std::make_shared<platform::addressbook::Person>("p.vcf", 0, record));
  }
  std::shared_ptr<ContactDetailsController> card(std::shared_ptr<NgnContact> contact) {
    auto details = std::make_shared<ContactDetailsController>("ContactDetails");
    details->setContact(std::move(contact));
    return show(details);
  }
};

// Each button of a one-number card asks for its own thing with that number:
// the chat (after going back to a chat the card was opened from), a video
// call, an audio call.
TEST_F(ContactsAloneTest, TheCardsButtonsAskForTheChatAndTheCallsOfItsNumber) {
  auto details = card(person({{"CELL", "5550001"}}));
  ASSERT_TRUE(ui_.tap(details->buttonTextMessage.get()));
  ASSERT_TRUE(ui_.tap(details->buttonVideoCall.get()));
  ASSERT_TRUE(ui_.tap(details->buttonAudioCall.get()));
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"back to chat", "chat 5550001", "call 5550001 video",
                                                         "call 5550001 audio"}));
}

// With two numbers the card asks which, and calls the one chosen; a
// cancelled choice asks for nothing.
TEST_F(ContactsAloneTest, WithTwoNumbersTheChosenOneIsCalled) {
  auto details = card(person({{"CELL", "5550001"}, {"WORK", "5550002"}}));
  ASSERT_TRUE(ui_.tap(details->buttonAudioCall.get()));
  ASSERT_TRUE(ui_.topSheet());
  ASSERT_TRUE(ui_.tapSheetButton("Cancel"));
  ui_.settle();
  EXPECT_TRUE(navigation_.asked.empty());
  ASSERT_TRUE(ui_.tap(details->buttonAudioCall.get()));
  auto* sheet = ui_.topSheet();
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->buttonTitles().size(), 3u);
  ASSERT_TRUE(ui_.tapSheetButton(sheet->buttonTitles()[1]));
  ui_.settle();
  EXPECT_EQ(navigation_.asked, (std::vector<std::string>{"call 5550002 audio"}));
}

}  // namespace
