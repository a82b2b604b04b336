#pragma once

#include "utils/completion.h"

#include <QNetworkReply>
#include <QObject>
#include <QPointer>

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

// Ends a reply whose body grows past maxBytes, or announces more, with an
// abort (from the event loop, never inside Qt's own progress report), so an
// endless or oversized body cannot fill memory. The reply's error then says
// it was cancelled.
inline void limitReplySize(QNetworkReply *reply, qint64 maxBytes)
{
    // Qt reads the network on a thread of its own: without a bound on the
    // reply's buffer a fast sender fills memory before the abort has run.
    // The bound leaves room past the limit, as the body arrives in pieces
    // that are taken in whole or not at all.
    reply->setReadBufferSize(2 * maxBytes);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
    });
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
