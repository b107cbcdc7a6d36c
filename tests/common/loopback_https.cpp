#include "common/loopback_https.h"

#include <QtGlobal>
#include <chrono>
#include <httplib.h>

namespace mirelund::test {

int serve_on_loopback(httplib::SSLServer& server, std::thread& thread, const char* name)
{
    if (!server.is_valid())
        qFatal("%s: the TLS server could not be set up", name);
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        qFatal("%s: no port on 127.0.0.1", name);
    // The lambda captures `server` by reference, so the server object must outlive the thread.
    thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

} // namespace mirelund::test
