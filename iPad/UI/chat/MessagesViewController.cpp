#include "iPad/UI/chat/MessagesViewController.h"

#include "iPad/UI/app/ScreenPlaceholder.h"

MessagesViewController::MessagesViewController() { setTitle("Messages"); }

void MessagesViewController::viewDidLoad() { app::addPlaceholderTitle(*this, title()); }
