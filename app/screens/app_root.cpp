/*
 * Builds the application root. BootstrapApp shows a start screen while three start-up services
 * initialise one after another, then swaps in MyApp, or an ErrorView if building MyApp throws.
 * MyApp owns AppState and ThemeProvider, applies the theme again after their change signals, and
 * roots its page stack at AuthWrapper. AuthWrapper follows the sign-in stream: the login screen
 * when nobody is signed in, the home page otherwise. Once the stored settings have been read, it
 * may start the automatic configuration after the current event. When the account changes, the
 * previous account's dialogs and pushed pages are closed.
 */
#include "app_root.h"

#include "providers/app_state.h"
#include "providers/theme_provider.h"
#include "screens/account/login_screen.h"
#include "screens/common/screen_parts.h"
#include "screens/common/session_picture_caches.h"
#include "screens/dashboard/dashboard_screen.h"
#include "services/firebase_service.h"
#include "services/messaging_service.h"
#include "services/notification_preferences_service.h"
#include "services/settings_service.h"
#include "ui/kit/activation_keys.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/pulsing_logo.h"
#include "ui/kit/ui_tasks.h"
#include "utils/app_error.h"
#include "utils/logging.h"

#include <QLabel>
#include <QLocale>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

namespace quillane::ui {
namespace {

void logInfo(const QString &line)
{
    logging::info(lcUi, line);
}

// Runs one start-up service; a failure is one log line with the stack trace.
QCoro::Task<> initializeStep(std::function<QCoro::Task<>()> step, QString name)
{
    try {
        co_await step();
    } catch (...) {
        logging::warning(lcUi,
            QStringLiteral("Failed to initialize ") + name + QStringLiteral(": ") + errorText(std::current_exception())
                + QLatin1Char('\n') + currentStackTrace());
    }
}

// Fills in only the options left empty; anything the caller supplied is kept as given.
AppRootOptions withDefaults(AppRootOptions options)
{
    if (!options.makeAppState)
        options.makeAppState = [] { return std::make_unique<AppState>(); };
    if (!options.makeThemeProvider)
        options.makeThemeProvider = [] { return std::make_unique<ThemeProvider>(); };
    if (!options.firebase)
        options.firebase = &FirebaseService::instance();
    if (!options.initializeNotificationPreferences)
        options.initializeNotificationPreferences
            = [] { return NotificationPreferencesService::instance().initialize(); };
    if (!options.initializeFirebase)
        options.initializeFirebase = [] { return FirebaseService::initialize(); };
    if (!options.initializeMessaging)
        options.initializeMessaging = [] { return MessagingService::instance().initialize(); };
    if (!options.makeHomePage)
        options.makeHomePage
            = [](AppState &state, ThemeProvider &theme) -> QWidget * { return new DashboardScreen(state, &theme); };
    return options;
}

} // namespace

ErrorView::ErrorView(const QString &error, QWidget *parent)
    : QWidget(parent)
    , _label(ui::plainLabel(QStringLiteral("An error occurred:\n") + error))
{
    setObjectName(QStringLiteral("ErrorView"));
    setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(this);
    _label->setAlignment(Qt::AlignCenter);
    _label->setWordWrap(true);
    layout->addWidget(_label);
}

QString ErrorView::text() const
{
    return _label->text();
}

BootstrapApp::BootstrapApp(AppRootOptions options, QWidget *parent)
    : QWidget(parent)
    , _options(withDefaults(std::move(options)))
    , _layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("BootstrapApp"));
    _content = new PulsingLogoScreen(QStringLiteral("Starting Quillane..."));
    _layout->addWidget(_content);
    // The constructor returns with the start screen shown; initialisation continues as the event
    // loop runs.
    startDetached(_initialize());
}

BootstrapApp::~BootstrapApp() = default;

QCoro::Task<> BootstrapApp::_initialize()
{
    // The root may be destroyed while a step is suspended, so the weak pointer is checked after
    // each await and the coroutine stops if it is gone.
    QPointer<BootstrapApp> self(this);
    logInfo(QStringLiteral("main: bootstrap init start"));
    logInfo(QStringLiteral("main: shouldInitFirebase=true"));
    co_await initializeStep(
        _options.initializeNotificationPreferences, QStringLiteral("NotificationPreferencesService"));
    if (!self)
        co_return;
    co_await initializeStep(_options.initializeFirebase, QStringLiteral("FirebaseService"));
    if (!self)
        co_return;
    co_await initializeStep(_options.initializeMessaging, QStringLiteral("MessagingService"));
    if (!self)
        co_return;
    showMyApp();
}

void BootstrapApp::showMyApp()
{
    QWidget *next = nullptr;
    // The MyApp constructor can throw what makeAppState throws. The error is reported and its text
    // is shown in an ErrorView instead, and initialized is still emitted.
    try {
        next = new MyApp(_options);
    } catch (...) {
        const QString error = errorText(std::current_exception());
        reportUncaughtError(std::current_exception());
        next = new ErrorView(error);
    }
    QWidget *start = _content;
    // The new view is added and made current before the old one is removed, so the stacked layout
    // is never empty. The old view goes through deleteLater because this may run inside one of its
    // own events.
    _layout->addWidget(next);
    _layout->setCurrentWidget(next);
    _content = next;
    if (start) {
        _layout->removeWidget(start);
        start->deleteLater();
    }
    _initialized = true;
    Q_EMIT initialized();
}

MyApp::MyApp(const AppRootOptions &options, QWidget *parent)
    : QWidget(parent)
    , _pages(new PageStack(this))
    , _themeAnimationMs(options.themeAnimationMs)
{
    setObjectName(QStringLiteral("MyApp"));
    // The one locale of the application, and its two activation keys.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ActivationKeys::install();

    _theme = options.makeThemeProvider();
    _appState = options.makeAppState();
    // Parented to MyApp, so it lives exactly as long as the root.
    new SessionPictureCaches(*_appState, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_pages);
    // AuthWrapper keeps references to the state and theme owned here; they stay valid because the
    // page stack holding it is a child of this widget.
    _pages->setRoot(new AuthWrapper(*_appState, *_theme, *options.firebase, options.makeHomePage));

    connect(_theme.get(), &ThemeProvider::changed, this, &MyApp::rebuild);
    connect(_appState.get(), &AppState::changed, this, &MyApp::rebuild);
    // A theme chosen in the menu stays chosen: when the state stores its own
    // (older) copy of the settings, the choice is written again over it, but
    // only into the settings of the account that chose it.
    connect(_appState.get(), &AppState::connectionChanged, this, &MyApp::followAccount);
    connect(_appState.get(), &AppState::settingsChanged, this, [this] {
        followAccount(); // the settings signal comes first when both change at once
        if (_appState->settings())
            startDetached(_theme->reassertChoice(*_appState->settings()));
    });
    // The first build applies the theme at once; later changes cross-fade.
    ThemeController::instance().apply(themeFor(_theme->getThemeMode()));
    rebuild();
}

// Disposes of the state explicitly before the unique pointers release it.
MyApp::~MyApp()
{
    if (_appState)
        _appState->dispose();
}

void MyApp::followAccount()
{
    // Without loaded settings the user counts as nobody. The temporary AuthState bound to the
    // const reference lives until the end of the function.
    const AuthState &user = _appState->settings() ? _appState->currentUser() : AuthState();
    std::optional<QString> account = user ? std::optional<QString>(user->uid) : std::nullopt;
    // Only an actual change of account forgets the theme choice. Example: uid "a" to "a" does
    // nothing; "a" to "b", or "a" to nobody, calls forgetChoice.
    if (account == _account)
        return;
    _account = std::move(account);
    _theme->forgetChoice();
}

void MyApp::rebuild()
{
    // The flag merges every change arriving within one event-loop turn into a single queued load.
    // Example: three notifications in a row start one timer, which reads the settings as they are
    // after all three.
    if (_appState->settings() && !_themeLoadQueued) {
        // After the frame, with the settings as they are then.
        _themeLoadQueued = true;
        QTimer::singleShot(0, this, [this] {
            _themeLoadQueued = false;
            _theme->loadThemePreference(_appState->settings());
        });
    }
    if (window())
        window()->setWindowTitle(QStringLiteral("Quillane"));
    // Applied on every notification, with the cross-fade, unlike the instant apply in the
    // constructor.
    ThemeController::instance().apply(themeFor(_theme->getThemeMode()), _themeAnimationMs);
}

AuthWrapper::AuthWrapper(AppState &state, ThemeProvider &theme, FirebaseService &firebase,
    std::function<QWidget *(AppState &, ThemeProvider &)> makeHomePage, QWidget *parent)
    : QWidget(parent)
    , _state(state)
    , _theme(theme)
    , _makeHomePage(std::move(makeHomePage))
    , _stream(firebase.authStateChanges())
    , _layout(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("AuthWrapper"));
    // If the settings were already read before the wrapper existed, the first user can be judged
    // at once.
    _loadSeen = state.settings().has_value();
    show(new PulsingLogoScreen(QStringLiteral("Checking your account...")), false);
    connect(_stream.get(), &AuthStateStream::changed, this, &AuthWrapper::onAuthState);
}

AuthWrapper::~AuthWrapper()
{
    // The watch lambda captures this, so the connection is cut explicitly here.
    disconnect(_loadWatch);
}

bool AuthWrapper::settingsSeen() const
{
    return _loadSeen || _state.settings().has_value();
}

// Adds and shows the new view before removing the old one, and deletes the old view later because
// the call may come from one of its events.
void AuthWrapper::show(QWidget *view, bool home)
{
    QWidget *old = _current;
    _layout->addWidget(view);
    _layout->setCurrentWidget(view);
    _current = view;
    _showsHome = home;
    if (old) {
        _layout->removeWidget(old);
        old->deleteLater();
    }
}

void AuthWrapper::onAuthState(const AuthState &state)
{
    // A previous session ends when the user signs out or a different uid arrives. Example: uid "a"
    // then "a" keeps the views; "a" then "b" closes them.
    if (_user && (!state || state->uid != _user->uid))
        endSessionViews();
    _user = state;
    // Any wait left over from an earlier sign-in state is dropped before this one is handled.
    disconnect(_loadWatch);
    _waitingForLoad = false;
    if (!state) {
        logInfo(QStringLiteral("[AccountCheck] Nobody is signed in: the sign-in screen"));
        // A logout marks a token it could not remove before it signs out.
        const bool leftHome = _showsHome;
        auto *login = new LoginScreen();
        show(login, false);
        if (leftHome && _state.settingsService().tokenRemovalPending())
            login->showTokenLeftBehind();
        return;
    }
    // A later state for a user while the home page is shown keeps the existing page instead of
    // making a new one.
    if (!_showsHome) {
        logInfo(QStringLiteral("[AccountCheck] Signed in: the home page"));
        show(_makeHomePage(_state, _theme), true);
    }
    if (settingsSeen()) {
        _loadSeen = true;
        judge();
        return;
    }
    // The stored settings have not been read yet: judge once they have.
    _waitingForLoad = true;
    // Notifications that still carry no settings are ignored. The first one with settings ends the
    // watch, and it judges only if a user is still signed in by then.
    _loadWatch = connect(&_state, &AppState::settingsChanged, this, [this] {
        if (!_state.settings())
            return;
        disconnect(_loadWatch);
        _loadSeen = true;
        _waitingForLoad = false;
        if (_user)
            judge();
    });
}

void AuthWrapper::endSessionViews()
{
    // What the previous account opened goes with its sign-in: every in-window
    // dialog (a camera's stream stops as its view hides) and every pushed page.
    logInfo(QStringLiteral("[AccountCheck] The sign-in has ended: its dialogs and pages close"));
    ModalOverlay::dismissAll(this);
    if (PageStack *pages = PageStack::of(this))
        pages->popToRoot();
}

void AuthWrapper::judge()
{
    const auto &settings = _state.settings();
    // Automatic configuration is considered only when there is no home configuration. It is also
    // skipped while the state is loading, when a system must be chosen, or when it has already
    // been attempted.
    const bool noHome = !settings || !settings->homeAssistantConfig();
    if (!noHome || _state.isLoading() || _state.needsSystemSelection() || _state.autoConfigAttempted())
        return;
    QPointer<AuthWrapper> self(this);
    // Deferred until after the current event; the weak pointer skips it if the wrapper is deleted
    // in between.
    QTimer::singleShot(0, this, [self] {
        if (!self)
            return;
        Q_EMIT self->autoConfigurationStarted();
        startDetached(self->_state.autoConfigureFirstSystem());
    });
}

} // namespace quillane::ui
