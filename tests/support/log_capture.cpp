/*
 * Registers an observer with the application's logging on construction and removes it on
 * destruction; each line handed over is appended under the mutex, and every query reads a copy
 * taken under that lock.
 */
#include "log_capture.h"

#include "utils/logging.h"

LogCapture::LogCapture()
{
    _handle = quillane::logging::addObserver([this](QtMsgType, const QString &, const QString &line) {
        const QMutexLocker lock(&_mutex);
        _lines << line;
    });
}

LogCapture::~LogCapture()
{
    quillane::logging::removeObserver(_handle);
}

QStringList LogCapture::lines() const
{
    const QMutexLocker lock(&_mutex);
    return _lines;
}

void LogCapture::clear()
{
    const QMutexLocker lock(&_mutex);
    _lines.clear();
}

bool LogCapture::contains(const QString &fragment) const
{
    return count(fragment) > 0;
}

bool LogCapture::containsLine(const QString &line) const
{
    return lines().contains(line);
}

int LogCapture::count(const QString &fragment) const
{
    int n = 0;
    // Matching runs on the copy, so the lock is not held while counting; a line logged meanwhile
    // is simply not counted.
    const QStringList copy = lines();
    for (const QString &line : copy)
        if (line.contains(fragment))
            ++n;
    return n;
}
