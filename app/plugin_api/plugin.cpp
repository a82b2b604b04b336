/*
 * Builds the what() text once, at construction, as UTF-8 kept in a member, for example
 * "[auth/user-not-found] null" when there is no message.
 */
#include "plugin.h"

namespace quillane {

PluginError::PluginError(QString domain, QString code, std::optional<QString> message)
    : _domain(std::move(domain))
    , _code(std::move(code))
    , _message(std::move(message))
{
    const QString text = QLatin1Char('[') + _domain + QLatin1Char('/') + _code + QStringLiteral("] ")
        + (_message ? *_message : QStringLiteral("null"));
    _utf8 = text.toUtf8();
}

} // namespace quillane
