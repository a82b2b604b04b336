#pragma once

#include "utils/app_error.h"
#include "utils/completion.h"
#include "utils/reply_finished.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

namespace quillane {

// Tells a request that its caller has stopped waiting for it: every reply
// bound to it is ended (from the event loop), and one bound later is ended at
// once. Copies share one state; a default one is never cancelled.
class Cancellation {
public:
    bool isCancelled() const { return _state->cancelled; }

    void bind(QNetworkReply *reply)
    {
        if (_state->cancelled)
            endReplyTimedOut(reply);
        else
            _state->replies.append(reply);
    }

    void cancel()
    {
        if (std::exchange(_state->cancelled, true))
            return;
        for (const QPointer<QNetworkReply> &reply : std::exchange(_state->replies, {}))
            if (reply)
                endReplyTimedOut(reply);
    }

private:
    struct State {
        bool cancelled = false;
        QList<QPointer<QNetworkReply>> replies;
    };
    std::shared_ptr<State> _state = std::make_shared<State>();
};

namespace time_limit_detail {
template <typename T> QCoro::Task<> forward(QCoro::Task<T> task, Completion<T> done)
{
    try {
        done.complete(co_await std::move(task));
    } catch (...) {
        done.fail(std::current_exception());
    }
}

inline QCoro::Task<> forwardVoid(QCoro::Task<> task, Completion<std::monostate> done)
{
    try {
        co_await std::move(task);
        done.complete(std::monostate {});
    } catch (...) {
        done.fail(std::current_exception());
    }
}

template <typename T>
QCoro::Task<T> limited(QCoro::Task<T> task, Cancellation cancellation, std::chrono::milliseconds limit, QString message)
{
    Completion<T> done;
    forward<T>(std::move(task), done);
    QTimer::singleShot(limit, QCoreApplication::instance(), [done, cancellation, message]() mutable {
        if (done.isDone())
            return;
        done.fail(std::make_exception_ptr(AppError::exception(message)));
        cancellation.cancel();
    });
    co_return co_await done;
}
} // namespace time_limit_detail

// The result of the task that start(cancellation) begins, or a failure with
// "Exception: <message>" when it has not ended within the limit (a
// whole-request limit, however busy the peer). At the limit the cancellation
// is cancelled, which ends the requests bound to it: nothing goes on reading
// an answer nobody waits for.
template <typename Start>
auto withTimeLimit(Start start, std::chrono::milliseconds limit, QString message)
    -> std::invoke_result_t<Start, Cancellation>
{
    const Cancellation cancellation;
    return time_limit_detail::limited(start(cancellation), cancellation, limit, std::move(message));
}

// Whether the task ended within the limit; its failure passes out.
inline QCoro::Task<bool> endsWithin(QCoro::Task<> task, std::chrono::milliseconds limit)
{
    Completion<std::monostate> done;
    time_limit_detail::forwardVoid(std::move(task), done);
    Completion<bool> outcome;
    QTimer::singleShot(limit, QCoreApplication::instance(), [outcome]() mutable { outcome.complete(false); });
    [](Completion<std::monostate> done, Completion<bool> outcome) -> QCoro::Task<> {
        try {
            co_await done;
            outcome.complete(true);
        } catch (...) {
            outcome.fail(std::current_exception());
        }
    }(done, outcome);
    co_return co_await outcome;
}

} // namespace quillane
