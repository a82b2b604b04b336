/*
 * Checks header values and address transports before they carry secrets, and reads environment
 * test switches that may only point at this machine. loopbackSwitch and isSecureTransport both
 * build on isLoopbackHost.
 */
#include "http_safety.h"

#include "utils/app_error.h"
#include "utils/logging.h"

#include <QHostAddress>

namespace quillane::http {

bool isSafeHeaderValue(QStringView value)
{
    for (const QChar c : value) {
        // Other_Control covers CR, LF, tab and the other C0 and C1 controls; everything else,
        // including non-ASCII letters, passes.
        if (c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

void checkHeaderValue(const QString &name, QStringView value)
{
    if (!isSafeHeaderValue(value))
        throw AppError::exception(QStringLiteral("Invalid header value for ") + name);
}

bool isLoopbackHost(const QString &host)
{
    QString name = host.toLower();
    // One final dot is dropped, so the fully qualified "localhost." also matches.
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost"))
        return true;
    const QHostAddress address(name);
    // A name that is neither "localhost" nor an IP literal parses to a null address and is
    // refused, without any name lookup.
    return !address.isNull() && address.isLoopback();
}

bool isSecureTransport(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

std::optional<QUrl> loopbackSwitch(const char *variable, SwitchForm form)
{
    const QString text = qEnvironmentVariable(variable);
    // Unset and empty both give an empty QUrl, which callers can tell apart from a refusal
    // (nullopt).
    if (text.isEmpty())
        return QUrl();
    const bool hostAndPort = form == SwitchForm::HostAndPort;
    const QUrl url(hostAndPort ? QStringLiteral("http://") + text : text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool accepted = url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && isLoopbackHost(url.host()) && url.userInfo().isEmpty() && !url.hasQuery() && !url.hasFragment()
        && (!hostAndPort || (url.port() > 0 && url.path().isEmpty()));
    if (accepted)
        return url;
    logging::warning(lcCore,
        QString::fromLatin1(variable)
            + (hostAndPort
                    ? QStringLiteral(" must be a loopback address (host:port of localhost, 127.0.0.0/8 or ::1)")
                    : QStringLiteral(" must be a loopback address (http or https to localhost, 127.0.0.0/8 or ::1)"))
            + QStringLiteral(", not \"") + text + QLatin1Char('"'));
    return std::nullopt;
}

} // namespace quillane::http
