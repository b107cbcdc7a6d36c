#pragma once
// A test double's HTTPS server on 127.0.0.1, at a port the system chooses, on a thread of its own.
#include "common/test_pki.h"

#include <QtGlobal>
#include <chrono>
#include <httplib.h>
#include <memory>
#include <thread>

namespace mirelund::test {

// The server with the identity's certificate and key; the test ends when it cannot be set up.
inline std::unique_ptr<httplib::SSLServer> make_tls_server(const TestIdentity& identity, const char* what)
{
    auto server = std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get());
    if (!server->is_valid())
        qFatal("%s: the TLS server could not be set up", what);
    return server;
}

// Binds the server (its routes already set), serves it on `thread` and returns the port once it listens.
inline int serve_on_loopback(httplib::SSLServer& server, std::thread& thread, const char* what)
{
    const int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0)
        qFatal("%s: no port on 127.0.0.1", what);
    thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() only reaches a server that is already listening.
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

// The same with every GET and POST going to one handler.
inline int serve_on_loopback(httplib::SSLServer& server, std::thread& thread, const char* what,
                             const httplib::Server::Handler& handler)
{
    server.Get(".*", handler);
    server.Post(".*", handler);
    return serve_on_loopback(server, thread, what);
}

inline void stop_serving(httplib::SSLServer& server, std::thread& thread)
{
    server.stop();
    if (thread.joinable())
        thread.join();
}

} // namespace mirelund::test
