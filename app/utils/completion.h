#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

namespace quillane {

// A one-shot result holder that one coroutine awaits: completed with a value
// or failed with an error, once. The waiter is resumed from the event loop,
// never inside the code that completes it, so completing is always safe.
// Copies share one result.
template <typename T> class Completion {
public:
    Completion()
        : _state(std::make_shared<State>())
    {
    }

    bool isDone() const { return _state->done; }

    void complete(T value)
    {
        if (_state->done)
            return;
        _state->value = std::move(value);
        finish();
    }

    void fail(std::exception_ptr error)
    {
        if (_state->done)
            return;
        _state->error = std::move(error);
        finish();
    }

    bool await_ready() const noexcept { return _state->done; }
    void await_suspend(std::coroutine_handle<> waiter) noexcept { _state->waiter = waiter; }
    T await_resume()
    {
        if (_state->error)
            std::rethrow_exception(_state->error);
        return std::move(*_state->value);
    }

private:
    struct State {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool done = false;
    };

    void finish()
    {
        _state->done = true;
        if (auto waiter = std::exchange(_state->waiter, {})) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [waiter]() { waiter.resume(); }, Qt::QueuedConnection);
        }
    }

    std::shared_ptr<State> _state;
};

} // namespace quillane
