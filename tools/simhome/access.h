#pragma once

#include <QByteArray>
#include <QString>

namespace simhome {

// Who may use the home: the one long-lived access token and the user it
// belongs to (the user id goes into the contexts of that user's calls).
struct Access {
    QString token = QStringLiteral("simhome-token");
    QString userId = QStringLiteral("9f6c1a8e2b7d4c3a8e5f0b1d2c3a4e5f");

    // An "Authorization" header value of the form "Bearer <token>".
    bool acceptsAuthorization(const QByteArray &header) const
    {
        return !token.isEmpty() && header == "Bearer " + token.toUtf8();
    }
};

} // namespace simhome
