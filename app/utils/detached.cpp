/*
 * runDetached wraps the task in a guarding coroutine that awaits it and writes any exception as
 * one warning line in the core category.
 */
#include "detached.h"

#include "app_error.h"
#include "logging.h"

namespace quillane {
namespace {

QCoro::Task<> guarded(QCoro::Task<> task, QString where)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const QString line = where + QStringLiteral(": ") + errorText(std::current_exception());
        qCWarning(lcCore).noquote() << line;
    }
}

} // namespace

void runDetached(QCoro::Task<> task, QString where)
{
    guarded(std::move(task), std::move(where));
}

} // namespace quillane
