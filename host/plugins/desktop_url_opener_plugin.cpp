/*
 * Decides which addresses may reach the desktop opener and hands the accepted ones to
 * QDesktopServices. isOpenable is the one gate, and both canOpen and open pass through it. For
 * mailto, canOpen also asks xdg-mime whether a default program exists, with each wait bounded by
 * the constructor's timeout.
 */
#include "desktop_url_opener_plugin.h"

#include "utils/logging.h"

#include <QCoroProcess>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace quillane {

DesktopUrlOpenerPlugin::DesktopUrlOpenerPlugin(std::chrono::milliseconds queryTimeout)
    : _queryTimeout(queryTimeout)
{
}

bool DesktopUrlOpenerPlugin::isOpenable(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A web address needs a host, so "http:foo" is refused; a mailto needs a non-empty path, which
    // holds the recipient.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return scheme == QLatin1String("mailto") && !url.path().isEmpty();
}

QCoro::Task<bool> DesktopUrlOpenerPlugin::hasDefaultProgram(QString scheme)
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Without xdg-mime on the PATH, no default program is assumed.
    if (xdgMime.isEmpty())
        co_return false;
    QProcess process;
    process.setProgram(xdgMime);
    process.setArguments(
        { QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("x-scheme-handler/") + scheme });
    auto wrapped = qCoro(process);
    process.start();
    // The same timeout bounds both starting and finishing, so the worst wait is about twice its
    // value.
    if (!co_await wrapped.waitForStarted(_queryTimeout))
        co_return false;
    if (!co_await wrapped.waitForFinished(_queryTimeout)) {
        // A query that overran is killed and given up to 100 ms to exit before the QProcess goes
        // out of scope.
        process.kill();
        process.waitForFinished(100);
        co_return false;
    }
    // A default exists only when the query exits with 0 and prints a non-empty name.
    co_return process.exitCode() == 0 && !process.readAllStandardOutput().trimmed().isEmpty();
}

QCoro::Task<bool> DesktopUrlOpenerPlugin::canOpen(QUrl url)
{
    if (!isOpenable(url))
        co_return false;
    const QString scheme = url.scheme().toLower();
    // Web schemes are answered without asking the desktop.
    if (scheme != QLatin1String("mailto"))
        co_return true;
    co_return co_await hasDefaultProgram(scheme);
}

QCoro::Task<bool> DesktopUrlOpenerPlugin::open(QUrl url)
{
    if (!isOpenable(url)) {
        logging::warning(lcCore, QStringLiteral("[UrlOpener] Refused an address with scheme ") + url.scheme());
        co_return false;
    }
    co_return QDesktopServices::openUrl(url);
}

} // namespace quillane
