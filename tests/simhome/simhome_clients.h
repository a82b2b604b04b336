#pragma once

// Plain clients of the simulated home for its protocol tests: a WebSocket
// client that keeps every frame, an HTTP helper on QNetworkAccessManager and
// a raw TCP exchange for answers QNetworkAccessManager would smooth over.

#include "simhome/simhome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

#include <QDeadlineTimer>

#include <functional>
#include <memory>
#include <optional>

namespace simhome_test {

using namespace Qt::StringLiterals;

// How long a wait for something that should come may take before it fails;
// generous, so a busy machine passes (waits end as soon as it comes).
constexpr int waitMs = 30000;

// Runs the event loop until `done` holds or `ms` pass; wakes on every event
// (QTest::qWaitFor sleeps in steps of 10 ms, which adds up over many round trips).
inline bool waitUntil(const std::function<bool()> &done, int ms = waitMs)
{
    const QDeadlineTimer deadline(ms);
    QTimer tick; // wakes the loop so the deadline is seen
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

class WsClient {
public:
    WsClient()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket, [this](const QString &text) {
            texts << text;
            frames << QJsonDocument::fromJson(text.toUtf8()).object();
        });
        QObject::connect(&socket, &QWebSocket::disconnected, &socket, [this] { closed = true; });
        QObject::connect(
            &socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), &socket, [this] { failed = true; });
    }

    bool open(const QUrl &url)
    {
        socket.open(url);
        return waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || closed || failed; }, waitMs)
            && socket.state() == QAbstractSocket::ConnectedState;
    }

    // Opens, answers auth_required and waits for auth_ok.
    bool authenticate(const QUrl &url, const QString &token)
    {
        if (!open(url) || !waitForType(u"auth_required"_s))
            return false;
        sendJson({ { u"type"_s, u"auth"_s }, { u"access_token"_s, token } });
        const auto answer = waitFor([](const QJsonObject &f) {
            return f.value(u"type"_s) == u"auth_ok"_s || f.value(u"type"_s) == u"auth_invalid"_s;
        });
        return answer && answer->value(u"type"_s) == u"auth_ok"_s;
    }

    void sendJson(const QJsonObject &object)
    {
        socket.sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }

    // Sends a command with the next id; returns the id.
    int command(QJsonObject command)
    {
        command.insert(u"id"_s, ++lastId);
        sendJson(command);
        return lastId;
    }

    std::optional<QJsonObject> waitFor(const std::function<bool(const QJsonObject &)> &matches, int ms = waitMs)
    {
        qsizetype seen = 0;
        std::optional<QJsonObject> found;
        waitUntil(
            [&] {
                for (; seen < frames.size(); ++seen) {
                    if (matches(frames[seen])) {
                        found = frames[seen];
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }

    std::optional<QJsonObject> waitForType(const QString &type, int ms = waitMs)
    {
        return waitFor([&](const QJsonObject &f) { return f.value(u"type"_s).toString() == type; }, ms);
    }

    // The "result" (or "pong") frame answering a command.
    std::optional<QJsonObject> reply(int id, int ms = waitMs)
    {
        return waitFor(
            [&](const QJsonObject &f) {
                return f.value(u"id"_s).toInt() == id && f.value(u"type"_s).toString() != u"event"_s;
            },
            ms);
    }

    // Sends a command and returns its answer (an empty object on timeout).
    QJsonObject call(const QJsonObject &message, int ms = waitMs)
    {
        return reply(command(message), ms).value_or(QJsonObject());
    }

    bool subscribe()
    {
        return call({ { u"type"_s, u"subscribe_events"_s }, { u"event_type"_s, u"state_changed"_s } })
            .value(u"success"_s)
            .toBool();
    }

    QList<QJsonObject> events() const
    {
        QList<QJsonObject> list;
        for (const QJsonObject &frame : frames)
            if (frame.value(u"type"_s).toString() == u"event"_s)
                list << frame;
        return list;
    }

    bool waitClosed(int ms = waitMs)
    {
        return waitUntil([&] { return closed; }, ms);
    }

    QWebSocket socket;
    QList<QJsonObject> frames;
    QStringList texts;
    bool closed = false;
    bool failed = false; // a socket error was reported
    int lastId = 0;
};

struct HttpResult {
    int status = 0;
    QByteArray body;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool finished = false;
    QList<QNetworkReply::RawHeaderPair> headers;
    QUrl url; // after redirects

    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return {};
    }
    QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// Sends the request as it is built; waits at most `ms` for the answer.
inline HttpResult http(QNetworkAccessManager &manager, const QNetworkRequest &request, const QByteArray &method,
    const QByteArray &body = QByteArray(), int ms = waitMs)
{
    std::unique_ptr<QNetworkReply> reply(manager.sendCustomRequest(request, method, body));
    HttpResult result;
    result.finished = waitUntil([&] { return reply->isFinished(); }, ms);
    if (!result.finished) {
        reply->abort();
        return result;
    }
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.error = reply->error();
    result.headers = reply->rawHeaderPairs();
    result.url = reply->url();
    return result;
}

inline HttpResult http(QNetworkAccessManager &manager, const QByteArray &method, const QUrl &url,
    const QString &token = QString(), const QByteArray &body = QByteArray(), int ms = waitMs,
    bool followRedirects = true)
{
    QNetworkRequest request(url);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
        followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy : QNetworkRequest::ManualRedirectPolicy);
    return http(manager, request, method, body, ms);
}

// Writes raw bytes and collects what comes back until the peer closes, the
// predicate is satisfied or the time runs out.
struct RawExchange {
    QByteArray received;
    bool peerClosed = false;
};

inline RawExchange rawExchange(quint16 port, const QByteArray &request,
    const std::function<bool(const QByteArray &)> &enough = {}, int ms = waitMs)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    RawExchange exchange;
    if (!socket.waitForConnected(ms))
        return exchange;
    socket.write(request);
    waitUntil(
        [&] {
            exchange.received += socket.readAll();
            exchange.peerClosed = socket.state() != QAbstractSocket::ConnectedState;
            return exchange.peerClosed || (enough && enough(exchange.received));
        },
        ms);
    exchange.received += socket.readAll();
    return exchange;
}

// A listening home and an HTTP client for it, for test classes to derive
// from (after QObject): init() calls start(), cleanup() calls stop().
struct HomeFixture {
    bool start()
    {
        home = std::make_unique<simhome::SimHome>();
        manager = std::make_unique<QNetworkAccessManager>();
        return home->listen();
    }
    void stop()
    {
        manager.reset();
        home.reset();
    }
    QUrl url(const QString &path) const { return QUrl(home->baseUrl().toString() + path); }

    std::unique_ptr<simhome::SimHome> home;
    std::unique_ptr<QNetworkAccessManager> manager;
};

} // namespace simhome_test
