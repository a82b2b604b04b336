#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

// Collects every log line the application writes while it is alive, as the
// console sink writes them (secrets already masked). Qt's own threads log
// too, so the lines are guarded and read as a copy.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    bool contains(const QString &fragment) const;
    bool containsLine(const QString &line) const;
    int count(const QString &fragment) const;
    void clear();
    QString dump() const { return lines().join(QLatin1Char('\n')); }

private:
    mutable QMutex _mutex;
    QStringList _lines;
    int _handle = 0;
};
