#include "http_safety.h"

#include "utils/app_error.h"

#include <QHostAddress>

namespace quillane::http {

bool isSafeHeaderValue(QStringView value)
{
    for (const QChar c : value) {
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
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name == QLatin1String("localhost"))
        return true;
    const QHostAddress address(name);
    return !address.isNull() && address.isLoopback();
}

bool isSecureTransport(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

} // namespace quillane::http
