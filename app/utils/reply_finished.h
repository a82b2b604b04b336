#pragma once

#include "utils/completion.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <optional>

namespace quillane {

// Completes when a reply has finished (true) or was deleted unfinished (false). Its waiter resumes from the event loop,
// never inside the code that ended the reply, so a reply aborted by its
// owner's destructor does not resume a coroutine while that owner is half gone.
inline Completion<bool> replyFinished(QNetworkReply *reply)
{
    Completion<bool> finished;
    if (reply->isFinished()) {
        finished.complete(true);
        return finished;
    }
    QObject::connect(reply, &QNetworkReply::finished, reply, [finished]() mutable { finished.complete(true); });
    QObject::connect(reply, &QObject::destroyed, [finished]() mutable { finished.complete(false); });
    return finished;
}

namespace reply_detail {
// Why a reply was ended on purpose, kept on the reply for replyFailure().
constexpr const char tooLargeProperty[] = "quillane.sizeLimit";
constexpr const char timedOutProperty[] = "quillane.timedOut";
// The size bound limitReplySize set.
constexpr const char sizeBoundProperty[] = "quillane.sizeBound";

// The size limit the reply went past, if it did: the one that ended it, or
// the bound of a body that is there past it (it came whole, or faster than
// the abort could end the reply).
inline std::optional<qint64> limitPassed(const QNetworkReply *reply)
{
    if (const QVariant limit = reply->property(tooLargeProperty); limit.isValid())
        return limit.toLongLong();
    const QVariant bound = reply->property(sizeBoundProperty);
    if (bound.isValid() && reply->bytesAvailable() > bound.toLongLong())
        return bound.toLongLong();
    return std::nullopt;
}

// Ends the reply from the event loop, never inside the signal that told of
// the reason (Qt's own reports must not see the reply end under them).
// The first reason given is the one kept.
inline void endReply(QNetworkReply *reply, const char *reason, const QVariant &value)
{
    if (reply->isFinished() || reply->property(tooLargeProperty).isValid()
        || reply->property(timedOutProperty).isValid())
        return;
    reply->setProperty(reason, value);
    QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

} // namespace reply_detail

// A size limit as a message names it: "64 MiB", "1500 bytes".
inline QString sizeText(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QString::number(bytes / mebibyte) + QStringLiteral(" MiB");
    return QString::number(bytes) + QStringLiteral(" bytes");
}

// Ends a reply whose body grows past maxBytes, or announces more, so an
// endless or oversized body cannot fill memory. The size is checked as soon
// as the head arrives (its length) and at every piece of the body that
// arrives (what waits to be read), so a sender that fills Qt's buffer at
// once is stopped at once too. replyFailure() then says why.
inline void limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    // Qt reads the network on a thread of its own: without a bound on the
    // reply's buffer a fast sender fills memory before the abort has run.
    // The bound leaves room past the limit, as the body arrives in pieces
    // that are taken in whole or not at all.
    reply->setReadBufferSize(2 * maxBytes);
    const auto refuse
        = [reply, maxBytes]() { reply_detail::endReply(reply, reply_detail::tooLargeProperty, maxBytes); };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, refuse]() {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            refuse();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, refuse]() {
        if (reply->bytesAvailable() > maxBytes)
            refuse();
    });
    // A reader that takes the body as it comes is held to the limit by the count of all bytes received.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [maxBytes, refuse](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            refuse();
    });
    // A body that arrives whole, or faster than the abort, ends the reply
    // before the abort has run: it is refused at its end all the same
    // (replyFailed), so the bound holds however the bytes arrive.
    reply->setProperty(reply_detail::sizeBoundProperty, maxBytes);
}

// Ends a reply that has not finished within the limit, however busy the
// peer keeps it (Qt's transfer time-out only counts silence). replyFailure()
// then says "Request timed out".
inline void limitReplyTime(QNetworkReply *reply, std::chrono::milliseconds limit)
{
    QTimer::singleShot(
        limit, reply, [reply]() { reply_detail::endReply(reply, reply_detail::timedOutProperty, true); });
}

// Ends a reply now (from the event loop) as a time limit does.
inline void endReplyTimedOut(QNetworkReply *reply)
{
    reply_detail::endReply(reply, reply_detail::timedOutProperty, true);
}

// Why a reply ended without its whole answer, as an error's message: "The
// answer is larger than <limit>", "Request timed out" (a time limit, or Qt's
// transfer time-out) or the transport's own text.
inline QString replyFailure(const QNetworkReply *reply)
{
    if (const std::optional<qint64> limit = reply_detail::limitPassed(reply))
        return QStringLiteral("The answer is larger than ") + sizeText(*limit);
    if (reply->property(reply_detail::timedOutProperty).isValid()
        || reply->error() == QNetworkReply::OperationCanceledError)
        return QStringLiteral("Request timed out");
    return reply->errorString();
}

// Whether a finished reply ended without its whole answer within its size
// bound: a transport error (an abort, a time limit among them) or a body past
// the size limit, also one that arrived whole before the limit could end it.
inline bool replyFailed(const QNetworkReply *reply)
{
    return reply->error() != QNetworkReply::NoError || reply_detail::limitPassed(reply);
}

// The body a finished reply holds; nothing once it was aborted or found past its size limit.
inline QByteArray replyBody(QNetworkReply *reply)
{
    return reply->isOpen() && !reply_detail::limitPassed(reply) ? reply->readAll() : QByteArray();
}

// Deletes a reply (later) when the request's coroutine leaves, and tells
// whether the reply is gone already: a client's destructor aborts its replies
// and their manager deletes them.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply *reply)
        : _reply(reply)
    {
    }
    ~ReplyGuard()
    {
        if (_reply)
            _reply->deleteLater();
    }
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;

    bool isGone() const { return !_reply; }

private:
    QPointer<QNetworkReply> _reply;
};

} // namespace quillane
