#pragma once

#include "firebase_auth_plugin.h"
#include "plugin_api/cloud_app_plugin.h"

#include <memory>
#include <optional>

namespace quillane {

// The default Firebase app of the process. Initialising it checks the options
// and starts its authentication client (FirebaseAuthPlugin, the same object
// that is registered as the AccountAuthPlugin) with the app's API key.
class FirebaseAppPlugin : public CloudAppPlugin {
public:
    explicit FirebaseAppPlugin(std::shared_ptr<FirebaseAuthPlugin> auth);
    ~FirebaseAppPlugin() override { *_alive = false; }

    QCoro::Task<> initializeApp(FirebaseOptions options) override;
    bool isInitialized() const override { return _initialized; }
    std::shared_ptr<AccountAuthPlugin> auth() override;

    // The options the default app was initialised with.
    const std::optional<FirebaseOptions> &options() const { return _options; }

private:
    std::shared_ptr<FirebaseAuthPlugin> _auth;
    std::optional<FirebaseOptions> _options;
    bool _initialized = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace quillane
