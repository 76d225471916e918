// Pictures, movies and contact cards from the chat screen: where the file
// goes, what it is named, which body and event are recorded, the size
// prompt of movies, the schedule an attachment carries, and the refusals
// (a recording in progress, a file that cannot be written).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/services/impl/NgnHistorySMSEvent.h"
#include "iPad/UI/app/shared/PeoplePicker.h"
#include "messaging/NgnFriendService.h"
#include "platform/addressbook/AddressBook.h"
#include "platform/ui/Popover.h"
#include "platform/video/MovieAsset.h"
#include "tests/iPad/UI/chat/AttachmentFixture.h"

namespace {

using namespace platform::ui;
using platform::video::ImagePickerController;

// Adds one helper to the shared chat fixture. The tests work the chat as a user does: open it, tap
// through sheets and alerts, let the queued work run, then compare the current event, the history
// and the bytes in the media folder.
class AttachmentTest : public attachtest::AttachTest {
 protected:
  // Gives nullptr both when no pop-over is open and when it holds some other controller, so one
  // check of the result covers both.
  ImagePickerController* libraryPicker(ChatViewController& chat) {
    auto* popover = chat.pickerPopover();
    return popover ? dynamic_cast<ImagePickerController*>(popover->contentViewController()) : nullptr;
  }
};

TEST_F(AttachmentTest, APickedPictureIsWrittenAsPngUnderAUuidAndRecordedForUpload) {
  auto& chat = open("0922");
  // Supplies what pick() takes further down. The .JPG name matters: the stored name must end in
  // .png all the same, so the extension cannot come from the source file.
  ImagePickerController::setLibraryFixture(picture("holiday.JPG"));
  chat.Photos();
  ASSERT_NE(ui_.topSheet(), nullptr);
  EXPECT_EQ(ui_.topSheet()->title(), "Photos");
  EXPECT_EQ(ui_.topSheet()->buttonTitles(), (std::vector<std::string>{"Choose Existing", "Take Photo", "Cancel"}));
  ASSERT_TRUE(ui_.tapSheetButton("Choose Existing"));
  auto* picker = libraryPicker(chat);
  ASSERT_NE(picker, nullptr) << "the library opens in a pop-over";
  ASSERT_TRUE(picker->pick());
  ui_.settle();

  auto e = chat.currentEvent();
  ASSERT_NE(e, nullptr);
  auto body = e->getSMSParser();
  EXPECT_EQ(body->smsKind(), NgnSMSKindImage);
  std::string name = mediaName(e);
  EXPECT_TRUE(isUuidName(name, ".png")) << name << ": the bytes are PNG, so is the name";
  EXPECT_EQ(body->image(), mediaAddress(name));
  EXPECT_EQ(body->urlLocal(), body->image());
  // Exactly one addition is expected, so a picture recorded twice fails here too.
  ASSERT_EQ(added_.size(), 1u);
  EXPECT_EQ(added_[0].status, HistoryEventStatus_Outgoing);
  EXPECT_EQ(added_[0].messageStatus, 1) << "waiting for its upload";
  EXPECT_EQ(added_[0].sender, "Me");
  EXPECT_EQ(added_[0].schedule, 0);
  // A PNG file starts with the byte 0x89 and then the letters PNG, hence the three characters from
  // offset 1.
  EXPECT_EQ(read(mediaFolder() / name).substr(1, 3), "PNG");
  EXPECT_EQ(chat.getMessageCount(), 1) << "the history's notification lists it";
  EXPECT_EQ(chat.pickerPopover(), nullptr) << "the pop-over closed";
}

TEST_F(AttachmentTest, TheSizePromptRoundsUpToWholeKilobytesAndYesSendsTheMovie) {
  auto& chat = open("0922");
  // A kilobyte is 1000 bytes here and any remainder counts as a whole one: 1000 gives 1K, 1001
  // gives 2K, and an empty file stays at 0K. With 1024 bytes to the kilobyte, 1001 would still
  // show 1K.
  struct Case {
    size_t bytes;
    const char* shown;
  } cases[] = {{1000, "1K"}, {1001, "2K"}, {0, "0K"}};
  int sent = 0;
  for (const auto& c : cases) {
    // Each pass overwrites the same clip.mov with a new length. The stored copies do not collide,
    // because each goes under its own UUID name.
    auto movie = write("clip.mov", std::string(c.bytes, 'm'));
    chat.FinishRecordVideoWithPath("file://" + movie.string());
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->title(), "Note");
    EXPECT_EQ(ui_.topAlert()->message(),
              std::string("File size is ") + c.shown + " after commpression. Want to send it?");
    ASSERT_TRUE(ui_.tapAlertButton("Yes"));
    // Counts the accepted movies. The total is checked on each pass and again after the No at the
    // end, which must leave it unchanged.
    ++sent;
    ASSERT_EQ(chat.getMessageCount(), sent);
    auto body = chat.currentEvent()->getSMSParser();
    EXPECT_EQ(body->smsKind(), NgnSMSKindVideo);
    std::string name = mediaName(chat.currentEvent());
    EXPECT_TRUE(isUuidName(name, ".mov")) << name << ": a recorded movie keeps its extension";
    EXPECT_EQ(read(mediaFolder() / name).size(), c.bytes);
  }
  auto movie = write("clip.mov", "movie");
  chat.FinishRecordVideoWithPath("file://" + movie.string());
  ASSERT_TRUE(ui_.tapAlertButton("No"));
  EXPECT_EQ(chat.getMessageCount(), sent) << "No sends nothing";
}

// Only the name changes on the way: .MOV in capitals and a name without extension both become
// .mp4, .m4v stays, and the content is stored as it was picked. A movie recorded in the chat keeps
// .mov instead.
TEST_F(AttachmentTest, PickedMoviesGoAsMp4WhenQuickTimeOrWithoutExtension) {
  auto& chat = open("0922");
  struct Case {
    const char* file;
    const char* extension;
  } cases[] = {{"IMG_1.MOV", ".mp4"}, {"clip", ".mp4"}, {"clip.m4v", ".m4v"}};
  for (const auto& c : cases) {
    ImagePickerController::setMovieFixture(write(c.file, "movie bytes"));
    chat.RecordVideo();
    ASSERT_NE(ui_.topSheet(), nullptr);
    EXPECT_EQ(ui_.topSheet()->title(), "Video");
    ASSERT_TRUE(ui_.tapSheetButton("Choose Existing"));
    auto* picker = libraryPicker(chat);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->mediaTypes, std::vector<std::string>{ImagePickerController::kMediaTypeMovie});
    ASSERT_TRUE(picker->pick());
    ui_.settle();
    // No picture of these bytes decodes: the sender hears so before the size.
    ASSERT_NE(ui_.topAlert(), nullptr);
    EXPECT_EQ(ui_.topAlert()->message(),
              "No picture of this video can be decoded: it may not play on the other side. Send it anyway?");
    ASSERT_TRUE(ui_.tapAlertButton("Yes"));
    // Yes on the warning leads to a second alert. The queue has to run in between, so that the top
    // alert read next is the size prompt.
    ui_.settle();
    ASSERT_NE(ui_.topAlert(), nullptr);
    // The fixture text "movie bytes" is 11 bytes long, which rounds up to 1K.
    EXPECT_EQ(ui_.topAlert()->message(), "File size is 1K after commpression. Want to send it?");
    ASSERT_TRUE(ui_.tapAlertButton("Yes"));
    std::string name = mediaName(chat.currentEvent());
    EXPECT_TRUE(isUuidName(name, c.extension)) << c.file << " went as " << name;
    EXPECT_EQ(read(mediaFolder() / name), "movie bytes") << "the bytes are not converted";
  }
  // A movie that plays goes straight to the size prompt; No on the warning sends nothing.
  const int sent = chat.getMessageCount();
  // The empty file only provides the path; writeTestMovie then puts a movie that decodes there.
  auto playable = write("real.mov", "");
  ASSERT_TRUE(platform::video::writeTestMovie(playable, 5, 0.1));
  ImagePickerController::setMovieFixture(playable);
  chat.RecordVideo();
  ASSERT_TRUE(ui_.tapSheetButton("Choose Existing"));
  ASSERT_TRUE(libraryPicker(chat)->pick());
  ui_.settle();
  ASSERT_NE(ui_.topAlert(), nullptr);
  // rfind with position 0 finds the text only at the very start, so this is a prefix test. The
  // size itself is left open, as it depends on what the encoder wrote.
  EXPECT_EQ(ui_.topAlert()->message().rfind("File size is ", 0), 0u) << ui_.topAlert()->message();
  ASSERT_TRUE(ui_.tapAlertButton("No"));
  ImagePickerController::setMovieFixture(write("broken.mov", "movie bytes"));
  chat.RecordVideo();
  ASSERT_TRUE(ui_.tapSheetButton("Choose Existing"));
  ASSERT_TRUE(libraryPicker(chat)->pick());
  ui_.settle();
  ASSERT_TRUE(ui_.tapAlertButton("No"));
  ui_.settle();
  // No on the decoding warning ends the matter: no size prompt may follow it.
  EXPECT_TRUE(ui_.alerts().empty());
  EXPECT_EQ(chat.getMessageCount(), sent);
}

TEST_F(AttachmentTest, AContactCardIsWrittenAsVcfFromThePickedPerson) {
  auto book = env_.home() / "book";
  std::filesystem::create_directories(book);
  platform::addressbook::AddressBook::setFolder(book);
  // The temporary stream closes at the end of this statement, so the card is complete on disk
  // before the picker is opened.
  std::ofstream(book / "a.vcf") << "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;;;\nFN:Ann Lee\nTEL;TYPE=CELL:0901\nEND:VCARD\n";
  auto& chat = open("0922");
  chat.vCard();
  ui_.settle();
  // The people picker is presented by the chat itself and not in a pop-over, so libraryPicker()
  // does not serve here.
  auto* picker = dynamic_cast<PeoplePickerNavigationController*>(chat.presentedViewController());
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->names(), std::vector<std::string>{"Ann Lee"});
  ASSERT_TRUE(ui_.tapRow(picker->tableView(), {0, 0}));
  ui_.settle();
  EXPECT_EQ(chat.presentedViewController(), nullptr) << "the picker closed";
  auto body = chat.currentEvent()->getSMSParser();
  EXPECT_EQ(body->smsKind(), NgnSMSKindVCard);
  std::string name = mediaName(chat.currentEvent());
  EXPECT_TRUE(isUuidName(name, ".vcf"));
  // The card is written anew rather than copied: N and FN gain a charset, TYPE becomes lower case,
  // and no line break follows END:VCARD. The whole file is compared, so a change in any of these
  // shows.
  EXPECT_EQ(read(mediaFolder() / name),
            "BEGIN:VCARD\nVERSION:3.0\nN;CHARSET=utf-8:Lee;Ann;;;\nFN;CHARSET=utf-8:Ann Lee\nTEL;type=CELL:0901\n"
            "END:VCARD");
  // The folder is set on the class and would outlive this test, so it is put back for the next
  // one.
  platform::addressbook::AddressBook::reset();
}

// The people a user has here come first: the user's own contacts (and the
// company directory) before the device's address book; one of them goes
// as a card with its name and its id as the main number.
TEST_F(AttachmentTest, AContactCardOffersTheUsersContactsBeforeTheAddressBook) {
  auto book = env_.home() / "book";
  std::filesystem::create_directories(book);
  platform::addressbook::AddressBook::setFolder(book);
  std::ofstream(book / "a.vcf") << "BEGIN:VCARD\nVERSION:3.0\nN:Lee;Ann;;;\nFN:Ann Lee\nTEL;TYPE=CELL:0901\nEND:VCARD\n";
  engine_->getFriendService()->AddContact("0933", std::string("cy"), std::string("Cy Dee"),
                                          std::string("cy@example.com"), std::nullopt, "");
  auto& chat = open("0922");
  chat.vCard();
  ui_.settle();
  auto* picker = dynamic_cast<PeoplePickerNavigationController*>(chat.presentedViewController());
  ASSERT_NE(picker, nullptr);
  // The names run through the sections in order: the user's contact is in section 0, the device's
  // card in section 1. The row {0, 0} tapped below is therefore Cy Dee.
  EXPECT_EQ(picker->names(), (std::vector<std::string>{"Cy Dee", "Ann Lee"}));
  EXPECT_EQ(picker->titleForHeader(*picker->tableView(), 0), "My Contacts");
  EXPECT_EQ(picker->titleForHeader(*picker->tableView(), 1), "Address Book");
  ASSERT_TRUE(ui_.tapRow(picker->tableView(), {0, 0}));
  ui_.settle();
  EXPECT_EQ(chat.presentedViewController(), nullptr) << "the picker closed";
  std::string card = read(mediaFolder() / mediaName(chat.currentEvent()));
  // The full name "Cy Dee" has to come out split, family name first, as "Dee;Cy". The number and
  // the mail address are looked for without their property names, and the order of the lines is
  // left open.
  for (const char* line : {"N;CHARSET=utf-8:Dee;Cy;;;", "FN;CHARSET=utf-8:Cy Dee", "0933", "cy@example.com"})
    EXPECT_NE(card.find(line), std::string::npos) << line << " in " << card;
  platform::addressbook::AddressBook::reset();
}

TEST_F(AttachmentTest, AScheduledAttachmentKeepsItsTimeButARoomNeverSchedules) {
  auto& chat = open("0922");
  chat.showSchedule();
  ui_.settle();
  ASSERT_TRUE(ui_.tapButton("Done"));
  ASSERT_FALSE(chat.isLockSchedule());
  // Read before the clock moves, so the comparison below is with the time chosen and not with the
  // time of sending.
  double chosen = chat.selectedDate();
  ui_.advance(600);  // the chosen time has passed
  auto movie = write("late.mov", "late");
  chat.FinishRecordVideoWithPath("file://" + movie.string());
  ASSERT_TRUE(ui_.tapAlertButton("Yes"));
  EXPECT_DOUBLE_EQ(chat.currentEvent()->schedule(), chosen);

  // The same file goes out again with the room flag set, and the event must then carry 0, which
  // stands for no schedule.
  chat.setIsGroupChat(true);
  chat.FinishRecordVideoWithPath("file://" + movie.string());
  ASSERT_TRUE(ui_.tapAlertButton("Yes"));
  EXPECT_EQ(chat.currentEvent()->schedule(), 0) << "a room's attachment is never scheduled";
  chat.setIsGroupChat(false);
}

TEST_F(AttachmentTest, AFileThatCannotBeWrittenAlertsAndRecordsNothing) {
  auto& chat = open("0922");
  // A plain file under the folder's name makes every write below it fail, whatever rights the test
  // runs with.
  std::filesystem::remove_all(mediaFolder());
  std::ofstream(mediaFolder()) << "in the way";  // a file where the folder should be
  auto movie = write("clip.mov", "movie");
  chat.FinishRecordVideoWithPath("file://" + movie.string());
  // The size prompt comes before the file is stored, so the error can appear only after Yes.
  ASSERT_TRUE(ui_.tapAlertButton("Yes"));
  ASSERT_NE(ui_.topAlert(), nullptr);
  EXPECT_EQ(ui_.topAlert()->title(), "Error");
  EXPECT_EQ(chat.getMessageCount(), 0);
  EXPECT_EQ(attachmentCount("0922"), 0);
  ui_.tapAlertButton("OK");
  std::filesystem::remove(mediaFolder());
}

TEST_F(AttachmentTest, ATypeWordWithoutBuilderRecordsNothing) {
  auto& chat = open("0922");
  EXPECT_FALSE(chat.Upload("pdf", "x.pdf"));
  EXPECT_EQ(attachmentCount("0922"), 0);
}

TEST_F(AttachmentTest, AnIncomingCallClosesTheSourceMenuAndShowsTheCallHalfASecondLater) {
  auto& chat = open("0922");
  chat.Photos();
  ASSERT_NE(ui_.topSheet(), nullptr);
  int shown = 0;
  // The menu goes at once, while the callback that shows the call waits. The steps of 0.4 and 0.2
  // seconds lie on either side of the half second, and the count shows it ran once.
  chat.stopImageVideoRecordForInCallComming([&] { ++shown; });
  ui_.settle();
  EXPECT_TRUE(ui_.sheets().empty());
  EXPECT_TRUE(chat.inCallComming());
  ui_.advance(0.4);
  EXPECT_EQ(shown, 0);
  ui_.advance(0.2);
  EXPECT_EQ(shown, 1);
}

TEST_F(AttachmentTest, TakePhotoWithoutACameraDoesNothing) {
  auto& chat = open("0922");
  ImagePickerController::setCameraAvailable(false);
  // Camera availability is shared by the whole process. The destructor restores it even when an
  // ASSERT leaves the test early.
  struct CameraBack {
    ~CameraBack() { ImagePickerController::setCameraAvailable(true); }
  } cameraBack;
  chat.Photos();
  ASSERT_TRUE(ui_.tapSheetButton("Take Photo"));
  EXPECT_EQ(chat.presentedViewController(), nullptr);
}

}  // namespace
