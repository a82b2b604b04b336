/*
 * Starts the application library inside a host program. GuardedApplication reports exceptions that
 * escape event delivery and keeps the loop running. registerPlugins runs the platform-service
 * parts in order, logs each failure and returns the failed names. main puts the bootstrap root
 * widget into the host's window and returns false when an error is reported or the
 * customer-service address is refused.
 */
#include "app_entry.h"

#include "plugin_api/device_auth_plugin.h"
#include "plugin_api/plugin_registrar.h"
#include "plugin_api/url_opener_plugin.h"
#include "providers/app_state.h"
#include "screens/app_root.h"
#include "screens/common/window_lifecycle.h"
#include "services/app_lifecycle.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "ui/kit/ui_tasks.h"
#include "utils/allocator_policy.h"
#include "utils/app_error.h"
#include "utils/device_info_helper.h"
#include "utils/http_safety.h"
#include "utils/logging.h"
#include "utils/owner_only_files.h"

#include <QMainWindow>
#include <QStandardPaths>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace quillane::app {
namespace {

void requirePlugin(QLatin1String name)
{
    // Throws an AppError naming the plugin when the host has not put it in the registrar, so
    // registerPlugins records that part as failed.
    if (!PluginRegistrar::instance().contains(name))
        throw AppError::exception(QString(name) + QStringLiteral(" is not registered by the host"));
}

} // namespace

GuardedApplication::GuardedApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool GuardedApplication::notify(QObject *receiver, QEvent *event)
{
    // Any exception from a handler is caught, reported and the event counts as not handled
    // (false), so the exception never unwinds through Qt's event loop.
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ui::reportUncaughtError(std::current_exception());
        return false;
    }
}

QStringList registerPlugins()
{
    // Each part succeeds by not throwing, so a part that only fetches a shared instance fails only
    // when that call throws.
    const std::pair<QString, std::function<void()>> parts[] = {
        { QStringLiteral("device information"), [] { DeviceInfoHelper::instance(); } },
        { QStringLiteral("local device authentication"), [] { requirePlugin(DeviceAuthPlugin::registrationName); } },
        { QStringLiteral("application directories"),
            [] {
                const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
                // An empty result means Qt knows no data location; the error message then ends
                // right after the colon.
                if (folder.isEmpty() || !files::makeOwnerOnlyPath(folder))
                    throw AppError::exception(QStringLiteral("No application data folder: ") + folder);
            } },
        { QStringLiteral("preferences store"), [] { PreferencesStore::shared(); } },
        { QStringLiteral("URL launcher"), [] { requirePlugin(UrlOpenerPlugin::registrationName); } },
    };
    QStringList failed;
    for (const auto &[name, registration] : parts) {
        try {
            registration();
        } catch (...) {
            // A failure only adds its name; the remaining parts still run, so the result can hold
            // any subset of the five names.
            failed << name;
            logging::warning(lcCore,
                QStringLiteral("Failed to register the ") + name + QStringLiteral(" service: ")
                    + errorText(std::current_exception())
                    + QStringLiteral(". The application may not work as expected."));
        }
    }
    return failed;
}

bool main(QMainWindow &window, const QStringList &arguments)
{
    Q_UNUSED(arguments)
    applyAllocatorPolicy();
    logging::install();
    logging::info(lcUi, QStringLiteral("main: application binding ready"));
    logging::info(lcUi, QStringLiteral("main: calling runApp"));
    try {
        ui::AppRootOptions options;
        // A development stack's customer service on this machine: it receives
        // the user's ID token and e-mail address.
        const std::optional<QUrl> customerUrl
            = http::loopbackSwitch("QUILLANE_CUSTOMER_API_URL", http::SwitchForm::Url);
        // None means the variable was given but refused by loopbackSwitch; the start ends there
        // with false.
        if (!customerUrl)
            return false;
        // An empty URL leaves makeAppState unset, so AppRootOptions' own default applies.
        if (!customerUrl->isEmpty()) {
            // The address is captured as text by value, so the factory does not depend on
            // customerUrl outliving this block.
            options.makeAppState = [customer = customerUrl->toString()] {
                AppState::Dependencies deps;
                deps.customerServiceUrl = customer;
                return std::make_unique<AppState>(std::move(deps));
            };
        }
        // The desktop's lifecycle: the main window minimised or hidden is paused, its return resumed.
        new ui::WindowLifecycle(&window, AppLifecycle::instance());
        window.setCentralWidget(new ui::BootstrapApp(std::move(options)));
    } catch (...) {
        ui::reportUncaughtError(std::current_exception());
        return false;
    }
    return window.centralWidget() != nullptr;
}

} // namespace quillane::app
