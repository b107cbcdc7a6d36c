#pragma once
// Starting the HTTPS doubles: an httplib SSLServer bound to 127.0.0.1 at a port the system chooses.
#include <thread>

namespace httplib {
class SSLServer;
} // namespace httplib

namespace mirelund::test {

// Binds the server, runs it on `thread` and returns its port once it listens (stop() only reaches a
// server that is already listening). A server that could not be set up or bound ends the test
// program, naming `name`.
int serve_on_loopback(httplib::SSLServer& server, std::thread& thread, const char* name);

} // namespace mirelund::test
