// The set-up, system selection and profile screens against a real
// application state; the profile's account comes from the Auth Emulator.

#include "ui_state.h"

#include "plugin_api/build_settings.h"
#include "screens/account/profile_screen.h"
#include "screens/account/setup_screen.h"
#include "screens/account/system_selection_screen.h"
#include "screens/common/link_opener.h"
#include "support/auth_emulator.h"
#include "support/focus_walk.h"
#include "support/recording_url_opener.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/kit/activation_keys.h"
#include "ui/kit/buttons.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/top_bar.h"

#include <QApplication>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace quillane;
using namespace quillane::ui;
using accountscreens::SelectionView;
using accountscreens::SetupView;

// Lets the data tables of this program carry the two view enums as columns too.
Q_DECLARE_METATYPE(quillane::accountscreens::SetupView)
Q_DECLARE_METATYPE(quillane::accountscreens::SelectionView)

namespace {

// The password for the account that profileShowsTheAccountAndLogsOut creates at the Auth Emulator.
const QString password = QStringLiteral("correct-horse-7");

// Three systems that between them reach each kind of card: 101 has every line, 102 has an empty
// but present customer, and 103 has only its id. The "list" row of selectionViews expects exactly
// their lines in this order.
QList<SystemListItem> threeSystems()
{
    QList<SystemListItem> systems;
    for (const char *json : { "{\"SystemID\":\"101\",\"ha_url\":\"http://127.0.0.1:8123\",\"customer_id\":\"c-1\","
                              "\"brand_id\":\"quillane\"}",
             "{\"SystemID\":\"102\",\"customer_id\":\"\"}", "{\"SystemID\":\"103\"}" })
        systems.append(SystemListItem::fromJson(QJsonDocument::fromJson(QByteArray(json)).object()));
    return systems;
}

// The texts of the labels shown inside widget, in order.
QStringList shownTexts(QWidget *widget)
{
    // isVisibleTo(widget) skips labels under a hidden view even before the window is shown. Empty
    // texts are dropped, so a label that only holds a picture, such as the logo, never appears in
    // the list.
    QStringList texts;
    for (QLabel *label : widget->findChildren<QLabel *>())
        if (label->isVisibleTo(widget) && !label->text().isEmpty())
            texts.append(label->text());
    return texts;
}

// Returns the first visible button whose text matches exactly, or nullptr when there is none.
QPushButton *shownButton(QWidget *widget, const QString &text)
{
    for (QPushButton *button : widget->findChildren<QPushButton *>())
        if (button->isVisibleTo(widget) && button->text() == text)
            return button;
    return nullptr;
}

// Renders the widget with grab() and saves it as <name>.png in a "screenshots" folder beside the
// test program. If saving fails, QVERIFY fails the test.
void saveShot(QWidget *widget, const QString &name)
{
    const QString folder = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    QVERIFY(widget->grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
}

} // namespace

// Each test gets a fresh state from init() and a fresh window from push(). cleanup() drops the
// window before the state because the screens are built on a reference to that state.
class TestAccountScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<UiState> _state;
    // Replaced by each push, so a test holds one window at a time.
    std::unique_ptr<PageStack> _window;
    // Links go through the process's URL launcher to this opener.
    std::shared_ptr<RecordingUrlOpener> _opener = std::make_shared<RecordingUrlOpener>();
    // A reference into the opener's own list. Clearing it in init() empties the record the opener
    // keeps, and it stays valid because _opener is declared first and lives as long as the test
    // object.
    QList<QUrl> &_opened = _opener->opened;

    // Builds a new 900 x 720 page stack, destroying the previous one, with a plain widget as root,
    // then pushes the screen above it. That lets a screen show its back arrow and lets the tab
    // test check that the root is hidden. The screen is returned so tests can keep its type.
    template <typename Screen> Screen *push(Screen *screen)
    {
        _window = std::make_unique<PageStack>();
        _window->setRoot(new QWidget());
        _window->resize(900, 720);
        _window->push(screen);
        _window->show();
        return screen;
    }

private Q_SLOTS:
    // Runs once for the program. Registering the recording opener makes links the screens open
    // land in _opened instead of a browser.
    void initTestCase()
    {
        ActivationKeys::install();
        PluginRegistrar::instance().registerPlugin(_opener);
    }

    // Resets the registrar once every test has run.
    void cleanupTestCase() { PluginRegistrar::resetInstance(); }

    // Allows the connection lines an application state logs, plus the two refusals the link tests
    // provoke: a non-http address given to the link opener, and a stored Home Assistant address
    // the profile cannot open.
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines()
            + QStringList { QStringLiteral("[Links] Not an http or https address; nothing opened"),
                QStringLiteral("[Profile] The stored Home Assistant address cannot be opened") });
        // Each test starts with no opened links and a new state, so flags, systems and settings
        // set by one test never reach the next.
        _opened.clear();
        _state = std::make_unique<UiState>();
    }

    void cleanup()
    {
        // The window goes first, so the screens it owns are destroyed while the state they refer
        // to still exists.
        _window.reset();
        _state.reset();
    }

    // --- set-up ---

    void setupViews_data()
    {
        // Each row gives the flags, the view the rules choose and one text that view must show.
        // The trailing space in "Loading your systems... " is part of the label, so the match is
        // exact.
        QTest::addColumn<bool>("needsSelection");
        QTest::addColumn<bool>("isLoading");
        QTest::addColumn<SetupView>("view");
        QTest::addColumn<QString>("text"); // a text shown
        QTest::newRow("prompt") << false << false << SetupView::prompt
                                << QStringLiteral(
                                       "To connect your Home Assistant instance, please use our management portal.");
        QTest::newRow("discovering") << false << true << SetupView::discovering
                                     << QStringLiteral("Discovering your systems...");
        QTest::newRow("selection over loading")
            << true << true << SetupView::selection << QStringLiteral("Loading your systems... ");
    }

    void setupViews()
    {
        QFETCH(bool, needsSelection);
        QFETCH(bool, isLoading);
        QFETCH(SetupView, view);
        QFETCH(QString, text);
        (*_state)->setFlagsForTesting({ .isLoading = isLoading, .needsSystemSelection = needsSelection });
        // setFlagsForTesting takes designated fields, and any field a test leaves out keeps its
        // default.
        SetupScreen *screen = push(new SetupScreen(**_state));
        QCOMPARE(screen->shownView(), view);
        // When the text is missing, the message lists every shown text joined by "|".
        QVERIFY2(shownTexts(screen).contains(text), qPrintable(shownTexts(screen).join(QLatin1Char('|'))));
        // The selection view takes over the whole set-up screen, so the title, the welcome line
        // and the logo are only checked on the prompt and discovering views.
        if (view != SetupView::selection) {
            QCOMPARE(screen->topBar()->title(), QStringLiteral("Account Setup"));
            QVERIFY(shownTexts(screen).contains(QStringLiteral("Welcome to Quillane!")));
            // The application logo above, 120 logical pixels high.
            const QList<QLabel *> labels = screen->findChildren<QLabel *>();
            // The logo is found by its accessible name. deviceIndependentSize divides by the
            // device pixel ratio, so 120 holds on high-density screens as well.
            const auto logo = std::find_if(labels.cbegin(), labels.cend(),
                [](QLabel *label) { return label->isVisible() && label->accessibleName() == u"Quillane"; });
            QVERIFY(logo != labels.cend());
            QVERIFY(!(*logo)->pixmap().isNull());
            QCOMPARE((*logo)->pixmap().deviceIndependentSize().height(), 120.0);
        }
        // Named after the data tag with its spaces turned into underscores, for example
        // "setup_selection_over_loading".
        saveShot(_window.get(),
            QStringLiteral("setup_")
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    }

    // With an error set, the error replaces the portal hint. The comparison checks the whole list
    // of opened links, so the portal button must open the management portal address once and
    // nothing else.
    void setupShowsTheErrorAndLinksThePortal()
    {
        (*_state)->setFlagsForTesting({ .errorMessage = QStringLiteral("Failed to call service: Exception: boom") });
        SetupScreen *screen = push(new SetupScreen(**_state));
        QVERIFY(shownTexts(screen).contains(QStringLiteral("Failed to call service: Exception: boom")));
        QVERIFY(!shownTexts(screen).contains(
            QStringLiteral("To connect your Home Assistant instance, please use our management portal.")));
        QPushButton *portal = shownButton(screen, QStringLiteral("Go to Portal"));
        QVERIFY(portal);
        portal->click();
        QCOMPARE(_opened, (QList<QUrl> { QUrl(QString::fromUtf8(build::managementPortalUrl)) }));
        QVERIFY(shownButton(screen, QStringLiteral("Try Again")));
        QVERIFY(shownButton(screen, QStringLiteral("Log Out")));
    }

    // One screen stays on the window while the state changes under it. Setting systems and
    // needsSystemSelection switches it to the selection list, and empty braces reset every flag,
    // which brings the prompt back.
    void setupFollowsTheState()
    {
        SetupScreen *screen = push(new SetupScreen(**_state));
        QCOMPARE(screen->shownView(), SetupView::prompt);
        (*_state)->setSystemsForTesting(threeSystems());
        (*_state)->setFlagsForTesting({ .needsSystemSelection = true });
        QCOMPARE(screen->shownView(), SetupView::selection);
        QCOMPARE(screen->selection()->shownView(), SelectionView::list);
        // The selection inside the pushed set-up screen has a back arrow.
        QVERIFY(screen->selection()->topBar()->backButton()->isVisibleTo(screen->selection()));
        (*_state)->setFlagsForTesting({});
        QCOMPARE(screen->shownView(), SetupView::prompt);
    }

    // With nobody signed in, Log Out leaves the screen open and on top once loading ends. Only the
    // back arrow removes it. The QPointer turns null when the screen is deleted, and QTRY_VERIFY
    // waits for that.
    void setupLogOutStaysOpen()
    {
        SetupScreen *screen = push(new SetupScreen(**_state));
        QPointer<SetupScreen> guard(screen);
        shownButton(screen, QStringLiteral("Log Out"))->click();
        QTRY_VERIFY(!(*_state)->isLoading());
        QVERIFY(guard);
        QCOMPARE(_window->top(), screen);
        screen->topBar()->backButton()->click();
        QTRY_VERIFY(!guard);
    }

    // --- system selection ---

    void selectionViews_data()
    {
        // "loading only" also sets an error and systems, which shows that loading outranks both.
        // "error over the list" shows that an error outranks a filled list.
        QTest::addColumn<bool>("isLoading");
        QTest::addColumn<bool>("withError");
        QTest::addColumn<bool>("withSystems");
        QTest::addColumn<SelectionView>("view");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("loading only") << true << true << true << SelectionView::loading
                                      << QStringList { QStringLiteral("Loading your systems... ") } << QStringList();
        QTest::newRow("error over the list")
            << false << true << true << SelectionView::error << QStringList { QStringLiteral("It broke") }
            << QStringList { QStringLiteral("Try Again"), QStringLiteral("Log Out") };
        QTest::newRow("no systems") << false << false << false << SelectionView::empty
                                    << QStringList { QStringLiteral("No systems available for this account.") }
                                    << QStringList { QStringLiteral("Refresh") };
        QTest::newRow("list") << false << false << true << SelectionView::list
                              << QStringList { QStringLiteral("Multiple systems found. Select the system to continue."),
                                     QStringLiteral("System 101"), QStringLiteral("HA URL: http://127.0.0.1:8123"),
                                     QStringLiteral("Customer: c-1"), QStringLiteral("Brand: quillane"),
                                     QStringLiteral("System 102"), QStringLiteral("Customer: "),
                                     QStringLiteral("System 103") }
                              << QStringList { QStringLiteral("Use"), QStringLiteral("Use"), QStringLiteral("Use"),
                                     QStringLiteral("Refresh list"), QStringLiteral("Log Out") };
    }

    void selectionViews()
    {
        QFETCH(bool, isLoading);
        QFETCH(bool, withError);
        QFETCH(bool, withSystems);
        QFETCH(SelectionView, view);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, buttons);
        if (withSystems)
            (*_state)->setSystemsForTesting(threeSystems());
        (*_state)->setFlagsForTesting({ .isLoading = isLoading,
            .needsSystemSelection = true,
            .errorMessage = withError ? std::optional<QString>(QStringLiteral("It broke")) : std::nullopt });
        auto *screen = push(new SystemSelectionScreen(**_state, false));
        QCOMPARE(screen->shownView(), view);
        QCOMPARE(screen->topBar()->title(), QStringLiteral("Select System"));
        QVERIFY(!screen->topBar()->backButton()->isVisibleTo(screen));
        // mid(1) skips the first shown text, the title, so each row only lists the body.
        QCOMPARE(shownTexts(screen).mid(1), texts); // after the title
        QStringList shownButtons;
        for (QPushButton *button : screen->findChildren<QPushButton *>())
            if (button->isVisibleTo(screen))
                shownButtons.append(button->text());
        // The back arrow's button has no text. Dropping empty strings leaves only the labelled
        // buttons, in the order findChildren returns them.
        shownButtons.removeAll(QString()); // the back arrow
        QCOMPARE(shownButtons, buttons);
        saveShot(_window.get(),
            QStringLiteral("selection_")
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
    }

    // Clicks the second "Use", which is system 102. needsSystemSelection is already cleared when
    // click() returns, before the configuration work has ended. With no account, that work fails
    // quickly, the prompt comes back, and its text is taken from setupMessage so the expected
    // wording comes from one place.
    void usingASystemLeavesTheSelectionAtOnce()
    {
        (*_state)->setSystemsForTesting(threeSystems());
        (*_state)->setFlagsForTesting({ .needsSystemSelection = true });
        SetupScreen *screen = push(new SetupScreen(**_state));
        QCOMPARE(screen->selection()->shownView(), SelectionView::list);
        QList<QPushButton *> use;
        for (QPushButton *button : screen->findChildren<QPushButton *>())
            if (button->text() == QStringLiteral("Use"))
                use.append(button);
        QCOMPARE(use.size(), 3);
        use.at(1)->click();
        // Cleared before the configuration runs (nobody is signed in here, so it ends at once).
        QVERIFY(!(*_state)->needsSystemSelection());
        QVERIFY(screen->shownView() != SetupView::selection);
        QTRY_VERIFY(!(*_state)->isLoading());
        QCOMPARE(screen->shownView(), SetupView::prompt);
        QVERIFY(shownTexts(screen).contains(accountscreens::setupMessage((*_state)->errorMessage())));
    }

    // --- keyboard ---

    // Tab reaches every control of the screen, in reading order, and none of
    // the page beneath.
    void tabWalksEveryControlInReadingOrder_data()
    {
        // Both selection rows turn on needsSystemSelection, and only "selection error" also sets
        // an error.
        QTest::addColumn<QString>("screen");
        QTest::newRow("selection list") << QStringLiteral("selection");
        QTest::newRow("selection error") << QStringLiteral("selection error");
        QTest::newRow("set-up") << QStringLiteral("setup");
        QTest::newRow("profile") << QStringLiteral("profile");
    }
    void tabWalksEveryControlInReadingOrder()
    {
        QFETCH(QString, screen);
        (*_state)->setSystemsForTesting(threeSystems());
        (*_state)->setFlagsForTesting({ .needsSystemSelection = screen.startsWith(QStringLiteral("selection")),
            .errorMessage
            = screen.endsWith(QStringLiteral("error")) ? std::optional(QStringLiteral("It broke")) : std::nullopt });
        QWidget *shown = nullptr;
        if (screen.startsWith(QStringLiteral("selection")))
            shown = push(new SystemSelectionScreen(**_state, true));
        else if (screen == QStringLiteral("setup"))
            shown = push(new SetupScreen(**_state));
        else
            shown = push(new ProfileScreen(**_state));
        // Keyboard focus needs an active window, so the walk waits for one first.
        QVERIFY(QTest::qWaitForWindowActive(_window.get()));
        // Waits until the pushed screen shows and the root page beneath is hidden, so the tab
        // stops are collected from the pushed screen only.
        QTRY_VERIFY(shown->isVisible() && !_window->root()->isVisible());
        const QList<QWidget *> stops = tabStops(shown);
        // At least two stops, so a full round has somewhere to go.
        QVERIFY(stops.size() >= 2);
        verifyTabRound(stops);
    }

    // --- profile ---

    void profileWithoutAccountOrServer()
    {
        // With no account and no settings, the Home Assistant entry shows "Not configured", which
        // is not openable, so clicking it opens nothing. The next two entries open the management
        // portal and then the support site, in that order.
        auto *screen = push(new ProfileScreen(**_state));
        QCOMPARE(screen->emailText(), QStringLiteral("Not logged in"));
        QCOMPARE(screen->homeAssistantText(), QStringLiteral("Not configured"));
        screen->homeAssistantEntry()->click();
        QVERIFY(_opened.isEmpty());
        screen->manageSystemEntry()->click();
        screen->helpEntry()->click();
        QCOMPARE(_opened,
            (QList<QUrl> {
                QUrl(QString::fromUtf8(build::managementPortalUrl)), QUrl(QString::fromUtf8(build::supportSiteUrl)) }));
        saveShot(_window.get(), QStringLiteral("profile_signed_out"));
    }

    // Addresses the profile may open, and ones it must refuse. The lines allowed in init() cover
    // the warnings these refusals may log.
    void profileHomeAssistantAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opens");
        QTest::newRow("http") << QStringLiteral("http://192.168.1.20:8123") << true;
        QTest::newRow("https") << QStringLiteral("https://home.example.test") << true;
        QTest::newRow("file is refused") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("javascript is refused") << QStringLiteral("javascript:alert(1)") << false;
    }

    void profileHomeAssistantAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, opens);
        (*_state)->setSettingsForTesting(AppSettings(
            AppSettings::Fields { .homeAssistantConfig = HomeAssistantConfig { url, QStringLiteral("token") },
                .dashboardConfig = DashboardConfig::emptyConfig() }));
        auto *screen = push(new ProfileScreen(**_state));
        QCOMPARE(screen->homeAssistantText(), url);
        screen->homeAssistantEntry()->click();
        QCOMPARE(_opened, opens ? QList<QUrl> { QUrl(url) } : QList<QUrl>());
    }

    // Needs a running Auth Emulator. The test fails rather than skips when none is found.
    void profileShowsTheAccountAndLogsOut()
    {
        const QString address = AuthEmulator::address();
        if (address.isEmpty())
            QFAIL(qPrintable(AuthEmulator::missingReason()));
        AuthEmulator emulator(address);
        auto auth = std::make_shared<FirebaseAuthPlugin>(
            std::make_shared<MemoryCredentialStore>(), FirebaseAuthConfig::emulator(emulator.hostAndPort()));
        // runTask waits up to its default of 30 seconds. succeeded() requires that the task ended
        // with a value.
        QVERIFY(runTask(auth->start(QStringLiteral("test-key"))).succeeded());
        const QString email = emulator.newEmail(QStringLiteral("profile"));
        QVERIFY(runTask(auth->createUserWithEmailAndPassword(email, password)).succeeded());
        // A new state built on the signed-in plugin replaces the one from init(); the old state is
        // destroyed by this assignment.
        _state = std::make_unique<UiState>(false, auth);
        (*_state)->setSettingsForTesting(AppSettings(AppSettings::Fields {
            .homeAssistantConfig = HomeAssistantConfig { QStringLiteral("http://127.0.0.1:8123"), QStringLiteral("t") },
            .dashboardConfig = DashboardConfig::emptyConfig() }));

        QPointer<ProfileScreen> screen = push(new ProfileScreen(**_state));
        QCOMPARE(screen->emailText(), email);
        QCOMPARE(screen->homeAssistantText(), QStringLiteral("http://127.0.0.1:8123"));
        QCOMPARE(screen->manageSystemEntry()->text(), QStringLiteral("Manage System"));
        QCOMPARE(screen->helpEntry()->text(), QStringLiteral("Help & Support"));
        QCOMPARE(screen->logoutButton()->text(), QStringLiteral("Logout"));
        saveShot(_window.get(), QStringLiteral("profile_signed_in"));

        screen->logoutButton()->click();
        // The logout finishes asynchronously against the emulator, so the wait allows up to 15
        // seconds for the screen to be deleted.
        QTRY_VERIFY_WITH_TIMEOUT(!screen, 15000);
        // After logout only the root page is left on the stack, the plugin has no current user and
        // the stored settings are gone.
        QCOMPARE(_window->depth(), 1);
        QVERIFY(!auth->currentUser());
        QVERIFY(!(*_state)->settings());
        emulator.deleteOwnAccounts();
    }
};

// QTEST_MAIN creates a QApplication because these tests build widgets.
QTEST_MAIN(TestAccountScreens)
#include "test_account_screens.moc"
