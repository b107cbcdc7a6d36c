/*
 * Runs a localhost-only HTTP listener that catches the browser's OAuth redirect. listen binds a
 * port. wait runs a local event loop until a matching GET arrives, the time limit passes or the
 * cancel flag is seen. finish then answers the kept browser connection with a closing page, and
 * close stops the server. The browser socket is the only state carried from wait to finish, and
 * close aborts it if finish never ran.
 */
#include "mail/oauth_loopback.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

namespace mirelund {

namespace {

// A browser's request line and headers fit easily; anything larger is not the redirect.
constexpr qsizetype MAX_REQUEST = 16 * 1024;

// Writes a complete HTTP/1.1 response holding a small HTML page. The text is HTML-escaped, and
// Content-Length counts the UTF-8 bytes so the browser knows where the page ends.
void write_page(QTcpSocket* socket, int status, const QByteArray& reason, const QString& text)
{
    const QByteArray body = QStringLiteral("<!DOCTYPE html><html lang=\"pl\"><head><meta charset=\"utf-8\">"
                                           "<title>Mirelund</title></head><body style=\"font-family:sans-serif;"
                                           "text-align:center;margin-top:4em\"><p>%1</p></body></html>")
                                .arg(text.toHtmlEscaped())
                                .toUtf8();
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " " + reason +
                  "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
}

void answer(QTcpSocket* socket, int status, const QByteArray& reason, const QString& text)
{
    write_page(socket, status, reason, text);
    // The connection closes after the queued response; the disconnected handler set in wait then
    // deletes the socket.
    socket->disconnectFromHost();
}

} // namespace

OAuthLoopbackListener::OAuthLoopbackListener() = default;

OAuthLoopbackListener::~OAuthLoopbackListener()
{
    close();
}

bool OAuthLoopbackListener::listen(int port, QString* error)
{
    // Any earlier server and browser connection are dropped first, so listen can be called again
    // for another port.
    close();
    _server = std::make_unique<QTcpServer>();
    // Bound to the loopback address only, so other hosts cannot reach the port.
    if (_server->listen(QHostAddress::LocalHost, static_cast<quint16>(port)))
        return true;
    if (error)
        *error = _server->errorString();
    _server.reset();
    return false;
}

int OAuthLoopbackListener::port() const
{
    return _server ? _server->serverPort() : 0;
}

bool OAuthLoopbackListener::is_listening() const
{
    return _server && _server->isListening();
}

OAuthLoopbackListener::Outcome OAuthLoopbackListener::wait(std::chrono::milliseconds time_limit,
                                                           const std::atomic<bool>* cancel, QUrlQuery* query)
{
    QEventLoop loop;
    Outcome outcome = Outcome::TimedOut;
    bool done = false;
    // Only the first outcome counts; timer ticks or requests that arrive after the loop was told
    // to quit are ignored.
    auto end = [&](Outcome o) {
        if (done)
            return;
        done = true;
        outcome = o;
        loop.quit();
    };

    QObject::connect(_server.get(), &QTcpServer::newConnection, &loop, [&] {
        while (QTcpSocket* socket = _server->nextPendingConnection()) {
            // Parented to the loop, so sockets that are not kept are deleted with it when wait
            // returns.
            socket->setParent(&loop);
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QTcpSocket::readyRead, &loop, [&, socket] {
                if (done || socket->property("answered").toBool())
                    return;
                // Data arrives in pieces, so the request so far is kept on the socket as a dynamic
                // property until the blank line ending the headers is seen.
                QByteArray request = socket->property("request").toByteArray() + socket->readAll();
                socket->setProperty("request", request);
                // More than 16 KiB without the end of the headers is answered with 431, and the
                // socket is ignored from then on.
                if (request.size() > MAX_REQUEST) {
                    socket->setProperty("answered", true);
                    answer(socket, 431, "Request Header Fields Too Large", QStringLiteral("Nieprawidłowe żądanie."));
                    return;
                }
                if (!request.contains("\r\n\r\n"))
                    return;
                socket->setProperty("answered", true);
                // A request line such as "GET /?code=...&state=... HTTP/1.1" splits into method,
                // target and version. value() gives an empty entry when a part is missing, and the
                // checks below then fail.
                const QList<QByteArray> line = request.left(request.indexOf("\r\n")).split(' ');
                const QUrl target = QUrl(QString::fromLatin1(line.value(1)));
                const QUrlQuery q(target);
                if (line.value(0) != "GET" || target.path() != QLatin1String("/") ||
                    !(q.hasQueryItem(QStringLiteral("code")) || q.hasQueryItem(QStringLiteral("error")))) {
                    answer(socket, 404, "Not Found", QStringLiteral("Nie znaleziono."));
                    return;
                }
                *query = q;
                // The matching socket is taken off the loop and off deleteLater, so it survives
                // the loop's destruction and stays open for finish().
                _browser = socket;
                // Outlives this wait, until finish().
                QObject::disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                socket->setParent(nullptr);
                end(Outcome::Redirect);
            });
        }
    });

    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { end(Outcome::TimedOut); });
    limit.start(time_limit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancel && cancel->load())
            end(Outcome::Cancelled);
    });
    poll.start(50);
    // If the cancel flag is already set before the wait, Cancelled is returned without running the
    // loop.
    if (!(cancel && cancel->load()))
        loop.exec();
    else
        outcome = Outcome::Cancelled;
    // The server's handlers are detached before the locals they capture go out of scope.
    QObject::disconnect(_server.get(), nullptr, &loop, nullptr);
    return outcome;
}

void OAuthLoopbackListener::finish(bool signed_in)
{
    if (_browser) {
        write_page(_browser, 200, "OK",
                   signed_in
                       ? QStringLiteral("Autoryzacja zakończona. Możesz zamknąć to okno i wrócić do programu Mirelund.")
                       : QStringLiteral("Autoryzacja nie powiodła się. Wróć do programu Mirelund."));
        // Waits in steps of up to 2 s while bytes are still queued, so the page is sent before the
        // socket is deleted; a step that times out ends the wait.
        while (_browser->bytesToWrite() > 0 && _browser->waitForBytesWritten(2000)) {
        }
        _browser->disconnectFromHost();
        delete _browser;
        _browser = nullptr;
    }
    close();
}

void OAuthLoopbackListener::close()
{
    if (_browser) {
        // abort drops the connection without sending anything more.
        _browser->abort();
        delete _browser;
        _browser = nullptr;
    }
    if (_server)
        _server->close();
    _server.reset();
}

} // namespace mirelund
