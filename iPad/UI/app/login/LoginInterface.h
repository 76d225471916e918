// The interface "LoginViewController" of the login screen (the stand-in for
// its interface file). Main thread only.
#pragma once

inline constexpr char kLoginInterfaceName[] = "LoginViewController";

// Adds the interface to the registry unless one of that name is there.
void registerLoginInterface();
