// Ways in to the whiteboard and the documents of a call, for the crawl:
// from Bob's card, an audio call that Bob's side answers, then the call's
// Whiteboard or Documents, as two colleagues in a call open them. Test
// thread only.
#pragma once

#include "tests/crawl/support/Answerer.h"
#include "tests/journeys/support/Person.h"

namespace crawl {

// From the card of the person `other` answers for: the board of the call,
// with its tool bar, drawing settings and pages out, where the choosers
// open.
bool openBoardInACall(journey::Person& p, Answerer& other);
// From the same card: the documents of the call's group, listed.
bool openDocumentsInACall(journey::Person& p, Answerer& other);

}  // namespace crawl
