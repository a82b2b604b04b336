#pragma once

#include "models/app_settings.h"
#include "plugin_api/account_auth_plugin.h"
#include "utils/time_limit.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quillane {

// One system of the account, as the customer service's system list gives it.
class SystemListItem {
public:
    SystemListItem() = default; // every field empty, none or 0
    const QString &systemId() const { return _systemId; }
    const QString &haUrl() const { return _haUrl; }
    const std::optional<QString> &brandId() const { return _brandId; }
    qint64 userRoleId() const { return _userRoleId; }
    const std::optional<QString> &customerId() const { return _customerId; }

    // "SystemID": its text form (a number in decimal), "" when absent or null;
    // "ha_url": a text, "" when absent or null; "brand_id", "customer_id": their
    // text forms, none when absent or null; "user_role_id": an integer, 0 when
    // absent or null. A value of the wrong type throws an AppError. Other keys
    // are ignored.
    static SystemListItem fromJson(const QJsonObject &json);

    bool operator==(const SystemListItem &) const = default;

private:
    QString _systemId;
    QString _haUrl;
    std::optional<QString> _brandId;
    qint64 _userRoleId = 0;
    std::optional<QString> _customerId;
};

// The user's configuration of one system, as the customer service gives it.
class UserConfigResponse {
public:
    UserConfigResponse() = default; // every field empty or none, user type "user"
    // The Home Assistant long-lived access token.
    const QString &haToken() const { return _haToken; }
    const QString &customerId() const { return _customerId; }
    const QString &userType() const { return _userType; }
    // The stored dashboard exactly as received: a JSON text holding a dashboard
    // configuration, a JSON object, or another value; none when absent or null.
    // Decoding it is the caller's task.
    const std::optional<QJsonValue> &dashboardConfig() const { return _dashboardConfig; }

    // "ha_token": a text, "" when absent or null; "customer_id": its text form,
    // "" when absent or null; "user_type": a text, "user" when absent or null;
    // "dashboard_config": kept unchanged. A value of the wrong type throws an
    // AppError. Other keys are ignored.
    static UserConfigResponse fromJson(const QJsonObject &json);

    bool operator==(const UserConfigResponse &) const = default;

private:
    QString _haToken;
    QString _customerId;
    QString _userType = QStringLiteral("user");
    std::optional<QJsonValue> _dashboardConfig;
};

// The client of the Quillane customer service: the account's systems, the
// user's configuration of a system and the online copy of the dashboard.
//
// Every operation is one POST on a connection of its own, authorised with the
// signed-in user's ID token ("Authorization: Bearer <token>") and sending
// "Content-Type: application/json"; its parameters travel in the headers
// "qn_customer_email" and "qn_system_id". The client keeps nothing between
// calls, so overlapping calls are independent.
//
// The ID token is the one the authentication client holds while it thinks it
// good. A request the service answers with 401 (it no longer takes that token:
// revoked, or judged expired by a clock that differs from this computer's) is
// sent once more with a freshly issued token; a second 401 is the failure.
//
// The ID token goes only to the customer service: redirects are followed
// within the same origin only. Header values with control characters (CR, LF,
// ...) are refused before anything is sent. A request ends with "Request timed
// out" when it has not ended within the request time limit, or when the
// caller's cancellation is cancelled (withTimeLimit does that at its limit);
// an answer larger than 1 MiB ends it with "The answer is larger than 1 MiB".
// Neither the ID token nor the Home Assistant token is ever written to the log.
//
// The service object may be destroyed while an operation runs; the operation
// then still ends by itself.
class QuillaneApiService {
public:
    // Header name to value, in the order they are sent.
    using HeaderMap = QList<QPair<QString, QString>>;

    static constexpr std::chrono::milliseconds defaultRequestTimeout { 30000 };

    // The customer service of the build (QUILLANE_CUSTOMER_API_BASE_URL).
    explicit QuillaneApiService(std::shared_ptr<AccountAuthPlugin> auth);
    // Another customer service (http or https; a trailing slash is dropped),
    // and another time limit for each request.
    QuillaneApiService(std::shared_ptr<AccountAuthPlugin> auth, QString baseUrl,
        std::chrono::milliseconds requestTimeout = defaultRequestTimeout);

    const QString &baseUrl() const { return _baseUrl; }

    // The systems of the account with this e-mail address, in the answer's order.
    // Fails with "User not authenticated", "Server error: <status>", the
    // answer's "message" or "Failed to fetch systems", a decoding error or the
    // transport's error.
    QCoro::Task<QList<SystemListItem>> getSystemList(QString email, Cancellation cancellation = {});

    // The user's configuration of one system. Fails as getSystemList does, with
    // "Failed to fetch user config" as the default message.
    QCoro::Task<UserConfigResponse> getUserConfig(QString systemId, QString email, Cancellation cancellation = {});

    // Stores the dashboard configuration of a system online; whether the
    // customer service accepted it. Fails only while building the headers (no
    // signed-in user, no ID token, a header value refused); every later
    // problem is a log line and false.
    QCoro::Task<bool> saveDashboardConfigOnline(
        QString systemId, QString email, DashboardConfig config, Cancellation cancellation = {});

private:
    // "Authorization" and "Content-Type", as a new map for the caller to add to.
    QCoro::Task<HeaderMap> _getAuthHeaders();
    // Those and "qn_system_id", "qn_customer_email".
    QCoro::Task<HeaderMap> _getSystemHeaders(QString systemId, QString email);

    std::shared_ptr<AccountAuthPlugin> _auth;
    QString _baseUrl;
    std::chrono::milliseconds _requestTimeout;
};

} // namespace quillane
