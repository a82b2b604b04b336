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

void logUncaught(const QString &error, const QString &stackTrace)
{
    logging::warning(lcUi, QStringLiteral("Uncaught error: ") + error + QLatin1Char('\n') + stackTrace);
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
    const QString stack = stackTrace.isEmpty() ? currentStackTrace() : stackTrace;
    if (handler())
        handler()(text, stack);
    else
        logUncaught(text, stack);
}

void setUncaughtErrorHandler(UncaughtErrorHandler newHandler)
{
    handler() = std::move(newHandler);
}

} // namespace quillane::ui
