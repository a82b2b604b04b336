#include "log_capture.h"

#include "utils/logging.h"

LogCapture::LogCapture()
{
    _handle
        = quillane::logging::addObserver([this](QtMsgType, const QString &, const QString &line) { _lines << line; });
}

LogCapture::~LogCapture()
{
    quillane::logging::removeObserver(_handle);
}

bool LogCapture::contains(const QString &fragment) const
{
    return count(fragment) > 0;
}

bool LogCapture::containsLine(const QString &line) const
{
    return _lines.contains(line);
}

int LogCapture::count(const QString &fragment) const
{
    int n = 0;
    for (const QString &line : _lines)
        if (line.contains(fragment))
            ++n;
    return n;
}
