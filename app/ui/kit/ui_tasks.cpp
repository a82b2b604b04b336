#include "ui/kit/ui_tasks.h"

#include "utils/app_error.h"
#include "utils/logging.h"

#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace quillane::ui {
namespace {

UncaughtErrorHandler &handler()
{
    static UncaughtErrorHandler current;
    return current;
}

// The log of the default handler stays short however often errors come (an
// error that recurs at every event would otherwise write a line, and a stack
// trace, for each): the first ones in full, then one line at every doubling
// of the count, with the count so far and no stack trace.
constexpr qint64 errorsLoggedInFull = 20;

struct UncaughtErrorCount {
    qint64 count = 0;
    qint64 nextLogged = 2 * errorsLoggedInFull;
};

UncaughtErrorCount &uncaughtErrors()
{
    static UncaughtErrorCount counter;
    return counter;
}

void logUncaught(const QString &error, const QString &stackTrace)
{
    UncaughtErrorCount &errors = uncaughtErrors();
    ++errors.count;
    if (errors.count <= errorsLoggedInFull) {
        const QString stack = stackTrace.isEmpty() ? currentStackTrace() : stackTrace;
        logging::warning(lcUi, QStringLiteral("Uncaught error: ") + error + QLatin1Char('\n') + stack);
        return;
    }
    if (errors.count < errors.nextLogged)
        return;
    logging::warning(lcUi,
        QStringLiteral("Uncaught error: ") + error + QStringLiteral(" (") + QString::number(errors.count)
            + QStringLiteral(" uncaught errors so far; the next line comes at ")
            + QString::number(2 * errors.nextLogged) + QLatin1Char(')'));
    errors.nextLogged *= 2;
}

} // namespace

QString currentStackTrace()
{
    void *frames[64];
    const int count = backtrace(frames, 64);
    std::unique_ptr<char *, decltype(&std::free)> symbols(backtrace_symbols(frames, count), &std::free);
    QStringList lines;
    for (int i = 1; i < count && symbols; ++i)
        lines << QStringLiteral("#%1 %2").arg(i - 1).arg(QString::fromLocal8Bit(symbols.get()[i]));
    return lines.join(QLatin1Char('\n'));
}

void reportUncaughtError(std::exception_ptr error, const QString &stackTrace)
{
    const QString text = errorText(error);
    if (handler())
        handler()(text, stackTrace.isEmpty() ? currentStackTrace() : stackTrace);
    else
        logUncaught(text, stackTrace); // the stack trace only when it is logged
}

void setUncaughtErrorHandler(UncaughtErrorHandler newHandler)
{
    handler() = std::move(newHandler);
    uncaughtErrors() = {};
}

} // namespace quillane::ui
