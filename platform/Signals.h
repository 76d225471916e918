// Process-wide signal dispositions a networked program needs.
//
// Threads: any thread, any number of times; cheap after the first call.
#pragma once

namespace platform {

// Makes SIGPIPE ignored for the whole process, so a write to a connection the
// peer has closed fails with EPIPE instead of ending the process. Libraries
// that write to sockets themselves (OpenSSL under libstrophe, for one) cannot
// be told to pass MSG_NOSIGNAL, so this is the only sound guard. A handler
// the program installed on purpose is left in place. Returns false (with a
// log line) only when the disposition cannot be read or changed.
bool ignoreSigpipe();

}  // namespace platform
