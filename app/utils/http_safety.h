#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

namespace quillane::http {

// True when a text can be sent as an HTTP header value as it is: it holds no
// CR, LF or other control character that could end the header early or add
// one of its own.
bool isSafeHeaderValue(QStringView value);

// Throws AppError ("Exception: Invalid header value for <name>") for a value
// that is not safe.
void checkHeaderValue(const QString &name, QStringView value);

// True for a loopback host: "localhost" (any case, with or without a final
// dot), 127.0.0.0/8 or ::1.
bool isLoopbackHost(const QString &host);

// True for an address that may carry a password or a token: https to any
// host, or plain http to a loopback host only.
bool isSecureTransport(const QUrl &url);

} // namespace quillane::http
