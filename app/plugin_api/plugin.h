#pragma once

#include <QLatin1String>
#include <QString>

#include <array>
#include <exception>
#include <optional>

namespace quillane {

// The registration names of the host's native plugins, in the order in which
// the host registers them. Every plugin interface names itself with one of them.
inline constexpr std::array<QLatin1String, 7> pluginRegistrationOrder {
    QLatin1String("DocumentStorePlugin"),
    QLatin1String("AccountAuthPlugin"),
    QLatin1String("CloudAppPlugin"),
    QLatin1String("GeolocationPlugin"),
    QLatin1String("DeviceAuthPlugin"),
    QLatin1String("PermissionPlugin"),
    QLatin1String("UrlOpenerPlugin"),
};

// The base of every plugin interface. Each interface has a static
// `registrationName` (one of pluginRegistrationOrder) and returns it from
// pluginName(); implementations derive from exactly one interface.
class Plugin {
public:
    virtual ~Plugin() = default;
    virtual QLatin1String pluginName() const = 0;
};

// An error a plugin reports: the domain of the plugin ("core" for the app
// plugin, "auth" for the authentication client), a machine-readable code
// ("no-app", "user-not-found") and a message meant for people, or none.
// Its what() reads "[domain/code] message" (the word null without a message).
class PluginError : public std::exception {
public:
    PluginError(QString domain, QString code, std::optional<QString> message);

    const QString &domain() const { return _domain; }
    const QString &code() const { return _code; }
    const std::optional<QString> &message() const { return _message; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _domain;
    QString _code;
    std::optional<QString> _message;
    QByteArray _utf8;
};

} // namespace quillane
