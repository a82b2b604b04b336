#include "logging.h"

#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cstdio>
#include <map>

Q_LOGGING_CATEGORY(lcCore, "quillane.core")
Q_LOGGING_CATEGORY(lcHa, "quillane.ha")
Q_LOGGING_CATEGORY(lcSettings, "quillane.settings")
Q_LOGGING_CATEGORY(lcUi, "quillane.ui")

namespace quillane::logging {
namespace {

// Qt may hand a message to the sink from any thread (its own network and
// worker threads log too), so the sink's state is guarded.
struct SinkState {
    QRecursiveMutex mutex;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    QSet<QString> secrets;
    std::map<int, Observer> observers;
    int nextHandle = 1;
};

SinkState &state()
{
    static SinkState s;
    return s;
}

constexpr auto redacted = "[redacted]";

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
    s.previous = qInstallMessageHandler(handleMessage);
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
