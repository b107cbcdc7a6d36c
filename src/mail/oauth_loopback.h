#pragma once
// The local end of the browser sign-in: a plain-HTTP listener on 127.0.0.1 that takes the one redirect
// carrying the authorisation code. It runs on the calling thread's event loop (a worker thread's).
#include <QString>
#include <QUrlQuery>
#include <atomic>
#include <chrono>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace mirelund {

class OAuthLoopbackListener
{
public:
    OAuthLoopbackListener();
    ~OAuthLoopbackListener();
    OAuthLoopbackListener(const OAuthLoopbackListener&) = delete;
    OAuthLoopbackListener& operator=(const OAuthLoopbackListener&) = delete;

    // False with error set when the port cannot be had (in use, not allowed).
    bool listen(int port, QString* error);
    int port() const;
    bool is_listening() const;

    enum class Outcome { Redirect, TimedOut, Cancelled };
    // Waits for a GET of "/" whose query carries a code or an error; other requests (a favicon, a bare
    // visit) are answered and the wait goes on. On a redirect the query is handed back and the browser's
    // connection stays open for finish().
    Outcome wait(std::chrono::milliseconds time_limit, const std::atomic<bool>* cancel, QUrlQuery* query);
    // Answers the browser with the closing page and stops listening.
    void finish(bool signed_in);
    void close();

private:
    std::unique_ptr<QTcpServer> _server;
    QTcpSocket* _browser = nullptr; // the connection that brought the redirect
};

} // namespace mirelund
