#pragma once

#include "plugin_api/account_auth_plugin.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QStackedLayout;

namespace quillane {
class AppState;
class FirebaseService;
class ThemeProvider;
} // namespace quillane

namespace quillane::ui {

class PageStack;

// What the root builds its pieces with. The program uses the defaults; tests
// give their own state, services and home page.
struct AppRootOptions {
    // Makes the application state; default: AppState() on the shared services. May throw.
    std::function<std::unique_ptr<AppState>()> makeAppState;
    // Makes the theme holder; default: ThemeProvider() on the application's stores.
    std::function<std::unique_ptr<ThemeProvider>()> makeThemeProvider;
    // The account service whose sign-in states the account check follows; default: the shared one.
    FirebaseService *firebase = nullptr;
    // The start-up services; default: NotificationPreferencesService, FirebaseService
    // and MessagingService initialisations, in that order.
    std::function<QCoro::Task<>()> initializeNotificationPreferences;
    std::function<QCoro::Task<>()> initializeFirebase;
    std::function<QCoro::Task<>()> initializeMessaging;
    // The signed-in home page; default: the dashboard's place holder.
    std::function<QWidget *(AppState &, ThemeProvider &)> makeHomePage;
    // The cross-fade between themes.
    int themeAnimationMs = 200;
};

// The page shown in place of a view that failed to build:
// "An error occurred:", a line break and the error's text, centred.
class ErrorView : public QWidget {
    Q_OBJECT
public:
    explicit ErrorView(const QString &error, QWidget *parent = nullptr);
    QString text() const;

private:
    QLabel *_label;
};

// The root view: the start screen "Starting Quillane..." (in the toolkit's
// default style) while the three start-up services initialise, then MyApp.
class BootstrapApp : public QWidget {
    Q_OBJECT
public:
    explicit BootstrapApp(AppRootOptions options = AppRootOptions(), QWidget *parent = nullptr);
    ~BootstrapApp() override;

    bool isInitialized() const { return _initialized; }
    // The shown view: the start screen, then MyApp (or the error view).
    QWidget *content() const { return _content; }

Q_SIGNALS:
    void initialized();

private:
    QCoro::Task<> _initialize();
    void showMyApp();

    AppRootOptions _options;
    QStackedLayout *_layout;
    QPointer<QWidget> _content;
    bool _initialized = false;
};

// Holds the one AppState and ThemeProvider, applies the theme after each of
// their notifications and shows the page stack whose root is AuthWrapper.
class MyApp : public QWidget {
    Q_OBJECT
public:
    // Throws what creating the application state throws.
    explicit MyApp(const AppRootOptions &options, QWidget *parent = nullptr);
    ~MyApp() override;

    AppState &appState() const { return *_appState; }
    ThemeProvider &themeProvider() const { return *_theme; }
    PageStack *pages() const { return _pages; }

private:
    void rebuild();
    void followAccount();

    std::unique_ptr<ThemeProvider> _theme;
    std::unique_ptr<AppState> _appState;
    PageStack *_pages;
    int _themeAnimationMs;
    bool _themeLoadQueued = false;
    std::optional<QString> _account; // the uid of the state's current user, as last seen
};

// The home: follows the sign-in states. Before the first one "Checking your
// account..."; none (or an error): the sign-in screen; a user: the home page,
// and once after the frame the automatic configuration when the account has
// no home yet and nothing else is under way. A user who arrives before the
// stored settings have been read is judged again when they have been read.
// When a sign-in ends (nobody, or another account), the in-window dialogs
// and the pushed pages it left close with it.
class AuthWrapper : public QWidget {
    Q_OBJECT
public:
    AuthWrapper(AppState &state, ThemeProvider &theme, FirebaseService &firebase,
        std::function<QWidget *(AppState &, ThemeProvider &)> makeHomePage, QWidget *parent = nullptr);
    ~AuthWrapper() override;

    // The view shown for the current sign-in state.
    QWidget *current() const { return _current; }
    // Whether the current view was made for a signed-in user.
    bool showsHome() const { return _showsHome; }

Q_SIGNALS:
    // An automatic configuration was started (tests).
    void autoConfigurationStarted();

private:
    void onAuthState(const AuthState &state);
    void show(QWidget *view, bool home);
    // Closes the dialogs and pages of a sign-in that has ended.
    void endSessionViews();
    void judge();
    bool settingsSeen() const;

    AppState &_state;
    ThemeProvider &_theme;
    std::function<QWidget *(AppState &, ThemeProvider &)> _makeHomePage;
    std::unique_ptr<AuthStateStream> _stream;
    QStackedLayout *_layout;
    QPointer<QWidget> _current;
    bool _showsHome = false;
    bool _loadSeen = false;
    bool _waitingForLoad = false;
    QMetaObject::Connection _loadWatch;
    AuthState _user;
};

} // namespace quillane::ui
