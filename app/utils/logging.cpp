#include "logging.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>

#include <cstdio>
#include <map>
#include <set>

Q_LOGGING_CATEGORY(lcCore, "quillane.core")
Q_LOGGING_CATEGORY(lcHa, "quillane.ha")
Q_LOGGING_CATEGORY(lcSettings, "quillane.settings")
Q_LOGGING_CATEGORY(lcUi, "quillane.ui")

namespace quillane::logging {
namespace {

// Qt may hand a message to the sink from any thread (its own network and
// worker threads log too), so the sink's state is guarded.
// Longer secrets come first, so that a secret that begins another one cannot
// leave the rest of the longer one in the line.
struct LongestFirst {
    bool operator()(const QString &a, const QString &b) const
    {
        return a.size() != b.size() ? a.size() > b.size() : a < b;
    }
};

struct SinkState {
    QRecursiveMutex mutex;
    // A handler installed before ours that is not Qt's default (the Qt Test
    // runner's): it gets every line. Qt's default handler would put the
    // category in front of each line, so lines go straight to stderr instead.
    QtMessageHandler previous = nullptr;
    bool installed = false;
    std::set<QString, LongestFirst> secrets;
    std::map<int, Observer> observers;
    int nextHandle = 1;
};

SinkState &state()
{
    static SinkState s;
    return s;
}

constexpr auto redacted = "[redacted]";

// The query of every address in a line: picture and stream addresses carry
// their access token there ("?token=..."), and Qt's network errors repeat
// the whole address. The path stays, so the line still tells what failed.
void maskAddressQueries(QString &line)
{
    if (!line.contains(QLatin1String("://")) || !line.contains(QLatin1Char('?')))
        return;
    static const QRegularExpression address(
        QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://[^\s?#"'<>]*)\?[^\s#"'<>]*)"));
    line.replace(address, QStringLiteral("\\1?") + QLatin1String(redacted));
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    const QString line = sanitize(message);
    const QString category = QString::fromLatin1(context.category ? context.category : "default");
    for (const auto &[handle, observer] : s.observers)
        observer(type, category, line);
    if (s.previous) {
        s.previous(type, context, line);
        return;
    }
    const QByteArray utf8 = line.toUtf8();
    std::fprintf(stderr, "%s\n", utf8.constData());
    std::fflush(stderr);
}

} // namespace

void install()
{
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    if (s.installed)
        return;
    s.installed = true;
    // Qt returns its own default handler when no other one is installed; a
    // second call made while none is installed tells which one that is.
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    const QtMessageHandler qtDefault = qInstallMessageHandler(nullptr);
    s.previous = before == qtDefault ? nullptr : before;
    qInstallMessageHandler(handleMessage);
}

void addSecret(const QString &secret)
{
    if (secret.size() < 6)
        return;
    QMutexLocker lock(&state().mutex);
    state().secrets.insert(secret);
}

QString sanitize(const QString &message)
{
    QMutexLocker lock(&state().mutex);
    QString line = message;
    for (const QString &secret : std::as_const(state().secrets)) {
        if (line.contains(secret))
            line.replace(secret, QLatin1String(redacted));
    }
    maskAddressQueries(line);
    line.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    line.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return line;
}

int addObserver(Observer observer)
{
    install();
    SinkState &s = state();
    QMutexLocker lock(&s.mutex);
    const int handle = s.nextHandle++;
    s.observers.emplace(handle, std::move(observer));
    return handle;
}

void removeObserver(int handle)
{
    QMutexLocker lock(&state().mutex);
    state().observers.erase(handle);
}

void info(Category category, const QString &line)
{
    qCInfo(category).noquote() << line;
}

void warning(Category category, const QString &line)
{
    qCWarning(category).noquote() << line;
}

} // namespace quillane::logging
