#include "iPad/UI/chat/BaloonCell.h"

namespace chat {

void BaloonCell::layoutEvent() {}

}  // namespace chat
