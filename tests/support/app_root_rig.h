#pragma once

// What the application-root tests share: the root's options over a test's own
// store, credentials and account service, and the ways into the root's pages.
#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "screens/app_root.h"
#include "services/credential_store.h"
#include "services/firebase_service.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "ui/kit/page_stack.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTime>

#include <memory>
#include <vector>

namespace quillane::testing {

// A loopback address on which nothing listens: a customer service that refuses at once.
inline QString closedLoopbackUrl()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
}

// The root's options: a state on these stores that does not start by itself,
// a theme holder at noon for each one the root makes (kept in themeSettings),
// no theme animation, and start-up services that end at once.
inline ui::AppRootOptions appRootOptions(FirebaseService *firebase, PreferencesStore *store,
    CredentialStore *credentials, std::vector<std::unique_ptr<SettingsService>> &themeSettings)
{
    ui::AppRootOptions o;
    o.firebase = firebase;
    o.themeAnimationMs = 0;
    o.makeAppState = [firebase, store, credentials] {
        AppState::Dependencies deps;
        deps.firebase = firebase;
        deps.preferences = store;
        deps.credentials = credentials;
        deps.customerServiceUrl = closedLoopbackUrl();
        deps.startUp = false;
        return std::make_unique<AppState>(std::move(deps));
    };
    o.makeThemeProvider = [store, credentials, &themeSettings] {
        themeSettings.push_back(std::make_unique<SettingsService>(*store, *credentials));
        return std::make_unique<ThemeProvider>(*themeSettings.back(), [] { return QTime(12, 0); });
    };
    const auto nothing = []() -> QCoro::Task<> { co_return; };
    o.initializeNotificationPreferences = nothing;
    o.initializeFirebase = nothing;
    o.initializeMessaging = nothing;
    return o;
}

inline ui::MyApp *myApp(ui::BootstrapApp &root)
{
    return qobject_cast<ui::MyApp *>(root.content());
}
inline ui::AuthWrapper *authWrapper(ui::BootstrapApp &root)
{
    return qobject_cast<ui::AuthWrapper *>(myApp(root)->pages()->root());
}

} // namespace quillane::testing
