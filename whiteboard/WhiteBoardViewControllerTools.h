// Where the whiteboard screen's tool row stands: the screen builds it there
// (WhiteBoardViewController.cpp) and its tools' popovers point at it
// (WhiteBoardViewControllerTools.cpp). Internal to the whiteboard screen.
#pragma once

namespace wbscreen {

// The tool row sits at the top of the window: the screen is shown without a
// status strip or navigation bar above it.
inline constexpr double kToolRowTop = 0, kToolRowHeight = 75;

}  // namespace wbscreen
