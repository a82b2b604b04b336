#pragma once

#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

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

// How a test switch of the environment writes its address.
enum class SwitchForm {
    Url, // "http://127.0.0.1:8124/api"
    HostAndPort, // "127.0.0.1:9099", "[::1]:9099", "localhost:9099": plain http
};

// The address of a development stack's service that a test switch of the
// environment names. The switch may name only this machine: an http or https
// address on a loopback host (isLoopbackHost), without a user part, query or
// fragment. Unset or empty: an empty address. Anything else is refused: one
// log line "<variable> must be a loopback address ..." and none.
std::optional<QUrl> loopbackSwitch(const char *variable, SwitchForm form);

} // namespace quillane::http
