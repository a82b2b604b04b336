#pragma once

#include "account_auth_plugin.h"
#include "plugin.h"

#include <QCoroTask>
#include <QString>

#include <memory>

namespace quillane {

// The options of a Firebase app (the project's web configuration).
struct FirebaseOptions {
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString storageBucket;

    bool operator==(const FirebaseOptions &) const = default;
};

// The account service's app: initialises the default Firebase app and hands
// out that app's authentication client. Failures are PluginError (domain
// "core") unless they come from the authentication client.
class CloudAppPlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "CloudAppPlugin" };
    QLatin1String pluginName() const final { return registrationName; }

    // Initialises the default app; its authentication client restores a
    // stored sign-in before this completes. Again with the same options it
    // does nothing; with other options it fails with "duplicate-app"; options
    // without an API key, app id or project id fail with "invalid-options".
    virtual QCoro::Task<> initializeApp(FirebaseOptions options) = 0;
    virtual bool isInitialized() const = 0;
    // The authentication client of the default app. Fails with "no-app"
    // while the default app is not initialised.
    virtual std::shared_ptr<AccountAuthPlugin> auth() = 0;
};

} // namespace quillane
