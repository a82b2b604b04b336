/*
 * Initialises the process's default app. initializeApp checks the three required options and
 * refuses a second initialisation with other options. It then starts the shared authentication
 * client with the API key. auth() hands that client out only after a start has succeeded. The
 * options are recorded before the await, so a call with other options made during the start is
 * refused as duplicate-app; if the start fails, they are cleared again.
 */
#include "firebase_app_plugin.h"

#include <QStringList>

namespace quillane {
namespace {

PluginError coreError(const QString &code, const QString &message)
{
    return PluginError(QStringLiteral("core"), code, message);
}

} // namespace

FirebaseAppPlugin::FirebaseAppPlugin(std::shared_ptr<FirebaseAuthPlugin> auth)
    : _auth(std::move(auth))
{
}

QCoro::Task<> FirebaseAppPlugin::initializeApp(FirebaseOptions options)
{
    QStringList missing;
    if (options.apiKey.isEmpty())
        missing << QStringLiteral("apiKey");
    if (options.appId.isEmpty())
        missing << QStringLiteral("appId");
    if (options.projectId.isEmpty())
        missing << QStringLiteral("projectId");
    if (!missing.isEmpty())
        throw coreError(QStringLiteral("invalid-options"),
            QStringLiteral("The Firebase options lack ") + missing.join(QStringLiteral(", ")) + QLatin1Char('.'));
    // A repeat call with equal options goes on to start(), which returns at once when the client
    // was already started with the same key.
    if (_options && *_options != options)
        throw coreError(QStringLiteral("duplicate-app"),
            QStringLiteral("The default Firebase app already exists with other options."));
    if (!_auth)
        throw coreError(
            QStringLiteral("no-auth"), QStringLiteral("The default Firebase app has no authentication client."));

    // Copies are taken before the await: if the plugin is destroyed meanwhile, its destructor
    // clears *alive and the coroutine returns without touching members.
    const std::shared_ptr<bool> alive = _alive;
    const std::shared_ptr<FirebaseAuthPlugin> auth = _auth;
    _options = options;
    std::exception_ptr failure;
    try {
        co_await auth->start(options.apiKey);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!*alive)
        co_return;
    if (failure) {
        // A failed start forgets the options, so initializeApp may be called again with any
        // options.
        _options.reset();
        std::rethrow_exception(failure);
    }
    _initialized = true;
}

std::shared_ptr<AccountAuthPlugin> FirebaseAppPlugin::auth()
{
    if (!_initialized)
        throw coreError(QStringLiteral("no-app"),
            QStringLiteral("No Firebase App '[DEFAULT]' has been created - call initializeApp() first."));
    return _auth;
}

} // namespace quillane
