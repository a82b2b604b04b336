#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Collects every log line the application writes while it is alive, as the
// console sink writes them (secrets already masked).
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    const QStringList &lines() const { return _lines; }
    bool contains(const QString &fragment) const;
    bool containsLine(const QString &line) const;
    int count(const QString &fragment) const;
    void clear() { _lines.clear(); }
    QString dump() const { return _lines.join(QLatin1Char('\n')); }

private:
    QStringList _lines;
    int _handle = 0;
};
