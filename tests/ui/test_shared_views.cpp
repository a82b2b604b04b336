// The small shared views: pulsing logo, beta notice, theme menu, glass panel
// and drag-to-refresh; and which outside addresses may be opened.
#include "plugin_api/url_opener_plugin.h"
#include "providers/theme_provider.h"
#include "screens/common/beta_banner.h"
#include "screens/common/theme_toggle.h"
#include "services/preferences_store.h"
#include "services/settings_service.h"
#include "services/url_launcher.h"
#include "services/user_preferences_service.h"
#include "support/log_capture.h"
#include "support/memory_credential_store.h"
#include "support/recording_url_opener.h"
#include "support/screenshots.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cross_platform_refresh.h"
#include "ui/kit/glass_container.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/pulsing_logo.h"
#include "ui/kit/ui_tasks.h"
#include "utils/app_error.h"

#include <QCoroSignal>
#include <QCursor>
#include <QDir>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidgetAction>

#include <memory>

using namespace quillane;
using namespace quillane::ui;

// Registers the theme mode with the meta-type system, which QTest::addColumn and QFETCH need
// before AppThemeMode can be a data column in the theme menu tests.
Q_DECLARE_METATYPE(quillane::AppThemeMode)

namespace {

// Opens when told: the refresh of the drag tests waits on it.
class Gate : public QObject {
    Q_OBJECT
public:
    // When set, wait() throws after the gate opens, so the refresh fails instead of finishing;
    // used by the failed-refresh test.
    bool fail = false;
    // Counts the calls to wait(), and so the refreshes begun; the drag tests compare it with 0, 1
    // or 2 to prove how many refreshes a drag started.
    int started = 0;
    // Returns a coroutine that counts itself as started at once and then suspends until opened()
    // is emitted, so a refresh stays in progress for as long as a test wants.
    QCoro::Task<> wait()
    {
        ++started;
        // Resumes only on the next emission of opened(), so each Q_EMIT gate.opened() ends every
        // wait that is pending at that moment.
        co_await qCoro(this, &Gate::opened);
        if (fail)
            throw AppError::exception(QStringLiteral("refresh failed"));
    }
Q_SIGNALS:
    void opened();
};

} // namespace

class TestSharedViews : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    // Backed by a file in the fresh temporary directory, so each test function starts with no
    // stored preferences.
    std::unique_ptr<PreferencesStore> _store;
    // Built on the store above and handed to the beta banners by reference, so it must live as
    // long as any banner a test creates.
    std::unique_ptr<UserPreferencesService> _preferences;

private Q_SLOTS:
    void init()
    {
        // Warnings turn into failures except those starting with these prefixes, which the
        // refused-address rows and the failed-refresh test produce on purpose.
        failOnUnexpectedWarnings({ QStringLiteral("[UrlLauncher] Refused to open an address with scheme "),
            QStringLiteral("Uncaught error: ") });
        // Each test function replaces the directory, store and preferences, so a choice stored by
        // one test cannot reach the next.
        _dir = std::make_unique<QTemporaryDir>();
        _store = std::make_unique<PreferencesStore>(_dir->filePath(QStringLiteral("prefs.json")));
        _preferences = std::make_unique<UserPreferencesService>(_store.get());
        // The theme controller is shared by the whole process; resetting it to light keeps colour
        // checks from depending on an earlier test's choice.
        ThemeController::instance().apply(AppTheme::light());
    }

    // Rows trace one 2800 ms cycle: 1400 ms rising from scale 0.96 and opacity 0.75 to 1.04 and
    // 1.0, then 1400 ms back down.
    void theLogoPulses_data()
    {
        QTest::addColumn<int>("ms");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<qreal>("opacity");
        QTest::newRow("first shown") << 0 << 0.96 << 0.75;
        // At 350 ms the rise is a quarter done, but the easing puts it at 0.1291 of the way rather
        // than 0.25, giving a scale of 0.96 + 0.08 × 0.1291 ≈ 0.9703.
        QTest::newRow("a quarter up, eased") << 350 << 0.96 + 0.08 * 0.1291 << 0.75 + 0.25 * 0.1291;
        // At 700 ms the eased fraction is exactly half, so scale and opacity sit at their
        // midpoints: 1.0 and 0.875.
        QTest::newRow("halfway") << 700 << 1.0 << 0.875;
        QTest::newRow("top") << 1400 << 1.04 << 1.0;
        QTest::newRow("halfway down") << 2100 << 1.0 << 0.875;
        QTest::newRow("back at the start") << 2800 << 0.96 << 0.75;
    }

    void theLogoPulses()
    {
        QFETCH(int, ms);
        QFETCH(qreal, scale);
        QFETCH(qreal, opacity);
        // The logo is never shown here; setElapsedMs fixes the moment of the cycle, so the values
        // do not depend on a running clock.
        PulsingLogo logo(140);
        logo.setElapsedMs(ms);
        // Compared within 0.001 because the expected values are rounded; the message prints the
        // actual scale on failure.
        QVERIFY2(qAbs(logo.scale() - scale) < 0.001, qPrintable(QString::number(logo.scale())));
        QVERIFY2(qAbs(logo.opacity() - opacity) < 0.001, qPrintable(QString::number(logo.opacity())));
    }

    void theLogoAnimatesOnlyWhileShown()
    {
        QWidget window;
        auto *logo = new PulsingLogo(140, &window);
        QVERIFY(!PulsingLogo::logoPixmap().isNull());
        QCOMPARE(logo->size(), QSize(140, 140));
        QVERIFY(!logo->isAnimating());
        window.show();
        // The animation is tied to visibility: showing the parent starts it and hiding stops it,
        // as the three checks around show() and hide() expect.
        QVERIFY(logo->isAnimating());
        window.hide();
        QVERIFY(!logo->isAnimating());
    }

    void theStartTextsStandCentredUnderTheLogo_data()
    {
        QTest::addColumn<QString>("message");
        QTest::newRow("start") << QStringLiteral("Starting Quillane...");
        QTest::newRow("account") << QStringLiteral("Checking your account...");
    }

    void theStartTextsStandCentredUnderTheLogo()
    {
        QFETCH(QString, message);
        PulsingLogoScreen screen(message);
        screen.resize(800, 600);
        screen.show();
        QCOMPARE(screen.message(), message);
        auto *label = screen.findChild<QLabel *>();
        QVERIFY(label);
        const QRect logo = screen.logo()->geometry();
        // The logo's centre is taken as a QRectF so its half-pixel position can be compared with
        // the screen's half width, within one pixel.
        QVERIFY(qAbs(QRectF(logo).center().x() - screen.width() / 2.0) <= 1);
        // The message label must start at least 20 pixels below the logo's bottom edge.
        QVERIFY(label->geometry().top() >= logo.bottom() + 20);
        QVERIFY(qAbs(label->geometry().center().x() - screen.width() / 2) <= 1);
        // At 1400 ms the logo is at the top of its pulse, so every screenshot shows it at its
        // largest.
        screen.logo()->setElapsedMs(1400);
        screen.grab().save(
            screenshotPath(QStringLiteral("pulsing_logo_") + QString::fromLatin1(QTest::currentDataTag())));
    }

    void theBetaNoticeStartsExpandedAndFollowsTheStoredChoice()
    {
        // No URL opener is registered here, so only the expanding and collapsing of the banner is
        // exercised.
        PluginRegistrar registrar;
        {
            BetaBanner banner(*_preferences, registrar);
            // With no stored value the banner starts expanded; the same holds after it is shown
            // and events have run.
            QVERIFY(banner.isExpanded()); // nothing stored
            banner.show();
            QTest::qWait(0);
            QVERIFY(banner.isExpanded());
            banner.closeButton()->click();
            QVERIFY(!banner.isExpanded());
            // The choice reaches the store later than the click, so the test polls for the stored
            // false.
            QTRY_COMPARE(_store->getBool(QStringLiteral("user_pref_beta_banner_expanded")), std::optional<bool>(false));
        }
        // A banner built after the first one is destroyed must read the stored false and start
        // collapsed.
        BetaBanner next(*_preferences, registrar);
        QTRY_VERIFY(!next.isExpanded());
        QCOMPARE(next.expandButton()->toolTip(), QStringLiteral("Beta Version - Click for feedback"));
        QCOMPARE(next.expandButton()->iconName(), QStringLiteral("science"));
        next.expandButton()->click();
        QVERIFY(next.isExpanded());
        // Expanding again stores true, so the stored choice follows the latest click either way.
        QTRY_COMPARE(_store->getBool(QStringLiteral("user_pref_beta_banner_expanded")), std::optional<bool>(true));
    }

    void feedbackOpensTheMailLinkOrNamesTheAddress_data()
    {
        QTest::addColumn<bool>("withOpener");
        QTest::addColumn<bool>("canOpen");
        QTest::addColumn<bool>("opens");
        // Rows: an opener that can open the mail link; one that answers it cannot; and no opener
        // registered at all.
        QTest::newRow("a mail program") << true << true << true;
        QTest::newRow("no mail program") << true << false << false;
        QTest::newRow("no opener at all") << false << false << false;
    }

    void feedbackOpensTheMailLinkOrNamesTheAddress()
    {
        QFETCH(bool, withOpener);
        QFETCH(bool, canOpen);
        QFETCH(bool, opens);
        PluginRegistrar registrar;
        auto opener = std::make_shared<RecordingUrlOpener>();
        // The opener's canOpen answer is set before registering, so the banner sees it on its
        // first check.
        opener->canOpenAnswer = canOpen;
        if (withOpener)
            registrar.registerPlugin(opener);
        QWidget window;
        window.resize(600, 300);
        auto *banner = new BetaBanner(*_preferences, registrar, &window);
        window.show();
        QCOMPARE(BetaBanner::feedbackLink().toString(QUrl::FullyEncoded),
            QStringLiteral("mailto:feedback@quillane.app?subject=Beta%20Feedback%20-%20Quillane%20App"));
        banner->feedbackButton()->click();
        if (opens) {
            // When the link opens, exactly one address is recorded, it is the feedback link
            // itself, and no message bar appears.
            QTRY_COMPARE(opener->opened.size(), 1);
            QCOMPARE(opener->opened.first(), BetaBanner::feedbackLink());
            QCOMPARE(MessageBar::current(&window), nullptr);
        } else {
            // When the link cannot be opened, a message bar names the address instead, nothing is
            // recorded as opened and the banner stays expanded.
            QTRY_VERIFY(MessageBar::current(&window));
            QCOMPARE(MessageBar::current(&window)->text(),
                QStringLiteral("Could not open email client. Please email feedback@quillane.app"));
            QVERIFY(opener->opened.isEmpty());
            QVERIFY(banner->isExpanded());
        }
        // Spaces in the data tag become underscores so each row's screenshot gets its own file
        // name.
        window.grab().save(screenshotPath(QStringLiteral("beta_banner_")
            + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_'))));
    }

    void onlySafeAddressesAreOpened_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("fromPeer");
        QTest::addColumn<bool>("allowed");
        // An address from a peer may be opened only over http or https with a host; mailto is
        // refused from a peer but allowed as one of the app's own links.
        QTest::newRow("https from a peer") << QStringLiteral("https://example.org/a") << true << true;
        QTest::newRow("http from a peer") << QStringLiteral("http://192.168.1.2:8123/") << true << true;
        QTest::newRow("mailto from a peer") << QStringLiteral("mailto:x@example.org") << true << false;
        QTest::newRow("mailto of our own") << QStringLiteral("mailto:x@example.org") << false << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false << false;
        QTest::newRow("javascript") << QStringLiteral("javascript:alert(1)") << true << false;
        QTest::newRow("a program's scheme") << QStringLiteral("ms-settings:privacy") << true << false;
        // A scheme of http is not enough: without a host the address is refused.
        QTest::newRow("http without a host") << QStringLiteral("http:/path") << true << false;
    }

    void onlySafeAddressesAreOpened()
    {
        QFETCH(QString, url);
        QFETCH(bool, fromPeer);
        QFETCH(bool, allowed);
        const auto origin = fromPeer ? UrlLauncher::Origin::peer : UrlLauncher::Origin::ownLink;
        // The static check and the launch below must agree for every row.
        QCOMPARE(UrlLauncher::isAllowed(QUrl(url), origin), allowed);
        PluginRegistrar registrar;
        auto opener = std::make_shared<RecordingUrlOpener>();
        registrar.registerPlugin(opener);
        // launch returns whether the address was opened; a refused address never reaches the
        // registered opener, so the recorded count is 1 or 0.
        QCOMPARE(*runTask(UrlLauncher::launch(QUrl(url), origin, registrar)).value, allowed);
        QCOMPARE(opener->opened.size(), allowed ? 1 : 0);
    }

    void theThemeMenuShowsAndSetsTheChoice_data()
    {
        QTest::addColumn<AppThemeMode>("current");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<int>("boldEntry");
        // boldEntry is also the index of the mode in the menu and in AppThemeMode: light 0, dark
        // 1, auto 2, which the cast below relies on.
        QTest::newRow("light") << AppThemeMode::light << QStringLiteral("wb_sunny") << 0;
        QTest::newRow("dark") << AppThemeMode::dark << QStringLiteral("brightness_2") << 1;
        QTest::newRow("auto") << AppThemeMode::auto_ << QStringLiteral("brightness_auto") << 2;
    }

    void theThemeMenuShowsAndSetsTheChoice()
    {
        QFETCH(AppThemeMode, current);
        QFETCH(QString, icon);
        QFETCH(int, boldEntry);
        MemoryCredentialStore credentials;
        SettingsService settings(*_store, credentials);
        // The clock always answers 03:00, so the automatic mode resolves the same way on every
        // run.
        ThemeProvider theme(settings, [] { return QTime(3, 0); });
        QTRY_VERIFY(theme.initialLoadDone());
        // The mode is stored before the toggle is built, so the toggle reads it as its current
        // choice.
        QVERIFY(runTask(theme.setThemeMode(current, std::nullopt)).succeeded());
        ThemeToggle toggle(theme, [] { return std::optional<AppSettings>(); });
        QCOMPARE(toggle.toolTip(), QStringLiteral("Theme Settings"));
        QCOMPARE(toggle.currentIconName(), icon); // auto at 03:00 still shows the automatic icon

        QMenu *menu = toggle.buildMenu();
        const QList<QAction *> actions = menu->actions();
        QCOMPARE(actions.size(), 3);
        const QStringList texts { QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("Auto") };
        for (int i = 0; i < 3; ++i) {
            // Each menu entry is a QWidgetAction whose widget holds labels named "icon" and
            // "text".
            QWidget *entry = static_cast<QWidgetAction *>(actions[i])->defaultWidget();
            auto *text = entry->findChild<QLabel *>(QStringLiteral("text"));
            QCOMPARE(text->text(), texts[i]);
            QCOMPARE(text->font().weight(), i == boldEntry ? QFont::Bold : QFont::Normal);
            const QColor iconColor
                = entry->findChild<QLabel *>(QStringLiteral("icon"))->property("iconColor").value<QColor>();
            // Only the current entry's icon takes the theme's primary colour; the others must
            // differ from it.
            QCOMPARE(iconColor == ThemeController::instance().current().primary, i == boldEntry);
        }
        // The Auto entry carries a second, smaller line of 11-pixel text under its title.
        const auto labels = static_cast<QWidgetAction *>(actions[2])->defaultWidget()->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->text() == QStringLiteral("Based on time of day") && l->font().pixelSize() == 11;
        }));

        // Choosing the current entry sets it again.
        QSignalSpy stored(&theme, &ThemeProvider::themeStored);
        // Triggering the entry already chosen still stores the mode once, and the mode does not
        // change.
        actions[boldEntry]->trigger();
        QTRY_COMPARE(stored.count(), 1);
        QCOMPARE(theme.themeMode(), current);
        // The next entry wraps round: from auto at 2, (2 + 1) % 3 gives light at 0.
        actions[(boldEntry + 1) % 3]->trigger();
        QCOMPARE(theme.themeMode(), AppThemeMode(((boldEntry + 1) % 3)));
        QTRY_COMPARE(stored.count(), 2);
    }

    // The three entries line up: their icons and their texts start at the
    // same distance from the menu's edge, in the menu as it is shown.
    void theThemeMenuEntriesAreAlignedAlike()
    {
        MemoryCredentialStore credentials;
        SettingsService settings(*_store, credentials);
        ThemeProvider theme(settings, [] { return QTime(3, 0); });
        QTRY_VERIFY(theme.initialLoadDone());
        ThemeToggle toggle(theme, [] { return std::optional<AppSettings>(); });
        QMenu *menu = toggle.buildMenu();
        // The menu is popped up and grabbed as drawn, so the check sees the layout as painted, not
        // only widget positions.
        menu->popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QImage picture = menu->grab().toImage();
        // The first column, from the menu's left, where a label draws anything.
        const auto inkStart = [&](QLabel *label) {
            // The label's rectangle in menu coordinates, clipped to the grabbed picture so no
            // pixel outside it is read.
            const QRect area = QRect(label->mapTo(menu, QPoint(0, 0)), label->size()) & picture.rect();
            // The label's top-left pixel is taken as its background; the first column holding any
            // other colour is where its ink starts.
            const QColor ground = picture.pixelColor(area.topLeft());
            for (int x = area.left(); x <= area.right(); ++x)
                for (int y = area.top(); y <= area.bottom(); ++y)
                    if (picture.pixelColor(x, y) != ground)
                        return x;
            // A label with no ink gives -1, which the check below rejects.
            return -1;
        };
        QList<int> icons;
        QList<int> texts;
        for (QAction *action : menu->actions()) {
            QWidget *entry = static_cast<QWidgetAction *>(action)->defaultWidget();
            auto *icon = entry->findChild<QLabel *>(QStringLiteral("icon"));
            // Icons are compared by widget position, while texts are compared by ink, since glyphs
            // start at different offsets inside their labels.
            icons.append(icon->mapTo(menu, QPoint(0, 0)).x());
            texts.append(inkStart(entry->findChild<QLabel *>(QStringLiteral("text"))));
        }
        picture.save(screenshotPath(QStringLiteral("theme_menu")));
        menu->close();
        // All three icons must start at the same column as the first.
        QCOMPARE(icons, QList<int>(3, icons[0]));
        // The first letters' own side bearings differ by a pixel or two.
        for (int i = 0; i < 3; ++i)
            QVERIFY2(texts[i] >= 0 && qAbs(texts[i] - texts[0]) <= 2,
                qPrintable(QStringLiteral("text %1 starts at %2, the first at %3").arg(i).arg(texts[i]).arg(texts[0])));
        // The text begins within 60 pixels of its icon, so it sits next to it and not across the
        // menu.
        QVERIFY(texts[0] - icons[0] < 60); // the text follows its icon
    }

    // The entry under the arrow keys, or under the pointer, is the menu's
    // active one and shows the theme's hover wash; a press on it its press
    // wash; Return chooses the active entry.
    void theThemeMenuHighlightsItsActiveEntry()
    {
        MemoryCredentialStore credentials;
        SettingsService settings(*_store, credentials);
        ThemeProvider theme(settings, [] { return QTime(3, 0); });
        QTRY_VERIFY(theme.initialLoadDone());
        ThemeToggle toggle(theme, [] { return std::optional<AppSettings>(); });
        // The menu is rebuilt by each call to open(), so these are reassigned there.
        QMenu *menu = nullptr;
        QList<QAction *> actions;
        // Images of each entry at rest, taken before any key or pointer makes one active; later
        // grabs are compared with them.
        QList<QImage> rest;
        const auto open = [&] {
            // The pointer away from where the menu opens.
            QCursor::setPos(QPoint(700, 500));
            menu = toggle.buildMenu();
            menu->popup(QPoint(0, 0));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            actions = menu->actions();
            rest.clear();
            for (QAction *action : actions)
                rest.append(static_cast<QWidgetAction *>(action)->defaultWidget()->grab().toImage());
        };
        const auto shows = [&](int entry) {
            return static_cast<QWidgetAction *>(actions.at(entry))->defaultWidget()->grab().toImage();
        };
        open();
        // A fresh menu has no active entry until a key or the pointer picks one.
        QCOMPARE(menu->activeAction(), nullptr);
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), actions.at(0));
        QVERIFY(shows(0) != rest.at(0));
        QTest::keyClick(menu, Qt::Key_Down);
        QCOMPARE(menu->activeAction(), actions.at(1));
        QVERIFY(shows(1) != rest.at(1));
        // Once the second entry is active, the first goes back to its resting image.
        QCOMPARE(shows(0), rest.at(0));
        // Return chooses the active second entry, dark, and closes the menu.
        QTest::keyClick(menu, Qt::Key_Return);
        QTRY_COMPARE(theme.themeMode(), AppThemeMode::dark);
        QTRY_VERIFY(!menu->isVisible());

        // The pointer on the third entry makes it the active one; a press on it shows too.
        open();
        QWidget *third = static_cast<QWidgetAction *>(actions.at(2))->defaultWidget();
        const QPoint onThird = third->mapTo(menu, third->rect().center());
        QTest::mouseMove(menu->windowHandle(), onThird);
        QTRY_COMPARE(menu->activeAction(), actions.at(2));
        const QImage hovered = shows(2);
        QVERIFY(hovered != rest.at(2));
        // Holding the button down must change the hovered entry's image again, showing the press
        // wash over the hover wash.
        QTest::mousePress(menu->windowHandle(), Qt::LeftButton, {}, onThird);
        QVERIFY(shows(2) != hovered);
        QTest::mouseRelease(menu->windowHandle(), Qt::LeftButton, {}, onThird);
        // Releasing on the third entry chooses it, so the mode becomes automatic.
        QTRY_COMPARE(theme.themeMode(), AppThemeMode::auto_);
    }

    void theGlassPanel_data()
    {
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QColor>("expected");
        // A fully transparent fill, whatever its colour, leaves the red behind the panel
        // unchanged.
        QTest::newRow("clear") << QColor(Qt::transparent) << QColor(255, 0, 0);
        QTest::newRow("clear in another colour") << QColor(0, 0, 255, 0) << QColor(255, 0, 0);
        // White drawn at 70 % over red keeps red at 255 and sets green and blue to 0.7 × 255 ≈
        // 178.
        QTest::newRow("opaque white at 70 %") << QColor(Qt::white) << QColor(255, 178, 178);
    }

    void theGlassPanel()
    {
        QFETCH(QColor, color);
        QFETCH(QColor, expected);
        QWidget back;
        back.setAutoFillBackground(true);
        QPalette red = back.palette();
        red.setColor(QPalette::Window, Qt::red);
        back.setPalette(red);
        auto *content = new QWidget;
        content->setFixedSize(100, 40);
        // The panel is parented to the red window and shown inside it, so its fill is blended with
        // the red when grabbed.
        auto *panel = new GlassContainer(content, QMargins(12, 8, 12, 8), color, &back);
        panel->adjustSize();
        back.resize(panel->size());
        back.show();
        QVERIFY(QTest::qWaitForWindowExposed(&back));
        // The content sits insets + 1 in from the panel's edge in either case.
        QCOMPARE(content->geometry().topLeft() - panel->panelRect().topLeft(), QPoint(13, 9));
        const QImage image = back.grab().toImage();
        // Sampled 6 pixels in from the panel's left edge, halfway down, where only fill and shadow
        // lie over the red.
        const QColor centre = image.pixelColor(panel->panelRect().left() + 6, panel->panelRect().center().y());
        // The panel's own shadow shows faintly through its 70 % fill.
        QVERIFY2(qAbs(centre.red() - expected.red()) <= 6 && qAbs(centre.green() - expected.green()) <= 6
                && qAbs(centre.blue() - expected.blue()) <= 6,
            qPrintable(centre.name()));
        // No shadow under a clear panel.
        const QColor below = image.pixelColor(panel->panelRect().center().x(), panel->panelRect().bottom() + 4);
        // Four pixels below the panel the red stays untouched exactly when the panel is clear,
        // since a clear panel draws no shadow.
        QCOMPARE(below == QColor(Qt::red), panel->isClear());
    }

    void dragToRefresh_data()
    {
        QTest::addColumn<QList<qreal>>("moves");
        QTest::addColumn<bool>("refreshes");
        // Moves add up to the pull, and a refresh starts at 80: 40 + 39 = 79 falls one short, and
        // 40 + 40 reaches it.
        QTest::newRow("79 down") << QList<qreal> { 40, 39 } << false;
        QTest::newRow("80 down") << QList<qreal> { 40, 40 } << true;
        // The test expects the upward 30 not to undo the downward moves: 50 and 30 down still
        // reach 80.
        QTest::newRow("50 down, 30 up, 30 down") << QList<qreal> { 50, -30, 30 } << true;
        QTest::newRow("only upwards") << QList<qreal> { -50, -50 } << false;
    }

    void dragToRefresh()
    {
        QFETCH(QList<qreal>, moves);
        QFETCH(bool, refreshes);
        Gate gate;
        auto *list = new QListWidget;
        // The refresh callback returns the gate's wait, so a refresh lasts until the test emits
        // opened().
        CrossPlatformRefresh wrapper(
            list, [&gate] { return gate.wait(); }, list);
        wrapper.resize(400, 400);
        wrapper.dragStart();
        for (qreal dy : moves)
            wrapper.dragUpdate(dy);
        // Whether the drag started a refresh is checked before the drag ends, and at most one
        // refresh is begun.
        QCOMPARE(wrapper.isRefreshing(), refreshes);
        QCOMPARE(gate.started, refreshes ? 1 : 0);
        wrapper.dragEnd();
        // Ending the drag clears the pull and hides the indicator, even while a refresh is still
        // running.
        QCOMPARE(wrapper.pullDistance(), 0.0);
        QVERIFY(wrapper.pullIndicatorRect().isEmpty());
        // Opening the gate finishes the pending refresh so the wrapper returns to idle before the
        // test ends.
        Q_EMIT gate.opened();
        QTRY_VERIFY(!wrapper.isRefreshing());
    }

    void theIndicatorFollowsThePullAndTheSpinnerShowsAt16()
    {
        Gate gate;
        auto *list = new QListWidget;
        CrossPlatformRefresh wrapper(
            list, [&gate] { return gate.wait(); }, list);
        wrapper.resize(400, 400);
        wrapper.show();
        wrapper.dragStart();
        wrapper.dragUpdate(40);
        // At a pull of 40 the indicator's top is at 10 and it is centred in the 400-pixel width at
        // 200; its expected rotation is π/2.
        QCOMPARE(wrapper.pullIndicatorRect().top(), 10.0);
        QCOMPARE(wrapper.pullIndicatorRect().center().x(), 200.0);
        QVERIFY(qAbs(wrapper.pullIndicatorRotation() - 3.14159 / 2) < 1e-9);
        wrapper.grab().save(screenshotPath(QStringLiteral("refresh_pull_40")));
        wrapper.dragUpdate(40);
        QVERIFY(wrapper.isRefreshing());
        // Once the refresh starts, the pull indicator goes and the spinner shows at a top of 16.
        QVERIFY(wrapper.pullIndicatorRect().isEmpty());
        QCOMPARE(wrapper.spinnerRect().top(), 16.0);
        wrapper.grab().save(screenshotPath(QStringLiteral("refresh_spinner")));

        // Held on: nothing until the refresh ends; then 80 more start another.
        wrapper.dragUpdate(200);
        QCOMPARE(gate.started, 1);
        Q_EMIT gate.opened();
        QTRY_VERIFY(!wrapper.isRefreshing());
        // After the refresh ends the pull counts again from zero: 79 more start nothing, the next
        // 1 makes 80 and starts a second refresh.
        wrapper.dragUpdate(79);
        QCOMPARE(gate.started, 1);
        wrapper.dragUpdate(1);
        QCOMPARE(gate.started, 2);
        Q_EMIT gate.opened();
        QTRY_VERIFY(!wrapper.isRefreshing());
    }

    void aScrolledListIgnoresTheDragAndTheOffsetIsReadEveryTime()
    {
        Gate gate;
        auto *list = new QListWidget;
        for (int i = 0; i < 200; ++i)
            list->addItem(QString::number(i));
        CrossPlatformRefresh wrapper(
            list, [&gate] { return gate.wait(); }, list);
        wrapper.resize(300, 300);
        wrapper.show();
        QTRY_VERIFY(list->verticalScrollBar()->maximum() > 0);
        // With the list scrolled down, a drag scrolls the list rather than pulling.
        list->verticalScrollBar()->setValue(50);
        wrapper.dragStart();
        wrapper.dragUpdate(100);
        // The 100 moved while scrolled do not count toward the pull.
        QCOMPARE(wrapper.pullDistance(), 0.0);
        list->verticalScrollBar()->setValue(0);
        wrapper.dragUpdate(30);
        // The scroll offset is read again on each update, so once it is back at 0 only the
        // following 30 count.
        QCOMPARE(wrapper.pullDistance(), 30.0);
        wrapper.dragEnd();

        // With nullptr as the last argument, the test expects no pull and no refresh at all.
        CrossPlatformRefresh detached(
            new QWidget, [&gate] { return gate.wait(); }, nullptr);
        detached.dragStart();
        detached.dragUpdate(100);
        QCOMPARE(detached.pullDistance(), 0.0);
        QCOMPARE(gate.started, 0);
    }

    void aFailedRefreshRemovesTheSpinnerAndIsReportedAsUncaught()
    {
        LogCapture log;
        Gate gate;
        // The refresh will throw once the gate opens.
        gate.fail = true;
        auto *list = new QListWidget;
        CrossPlatformRefresh wrapper(
            list, [&gate] { return gate.wait(); }, list);
        wrapper.resize(300, 300);
        wrapper.dragStart();
        wrapper.dragUpdate(80);
        QVERIFY(wrapper.isRefreshing());
        Q_EMIT gate.opened();
        QTRY_VERIFY(!wrapper.isRefreshing());
        // The exception ends the refresh, the spinner goes, and the error is logged as uncaught
        // rather than escaping the event loop.
        QTRY_VERIFY(log.contains(QStringLiteral("Uncaught error: Exception: refresh failed")));
    }

    void aMouseDragOnTheListRefreshes()
    {
        Gate gate;
        auto *list = new QListWidget;
        list->addItem(QStringLiteral("one"));
        CrossPlatformRefresh wrapper(
            list, [&gate] { return gate.wait(); }, list);
        wrapper.resize(300, 300);
        wrapper.show();
        QVERIFY(QTest::qWaitForWindowExposed(&wrapper));
        QWidget *viewport = list->viewport();
        // Events are sent straight to the list's viewport, so the wrapper must pick up mouse drags
        // on the list itself.
        auto send = [viewport](QEvent::Type type, int y, Qt::MouseButtons buttons) {
            QMouseEvent event(type, QPointF(100, y), viewport->mapToGlobal(QPointF(100, y)),
                type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(viewport, &event);
        };
        // The press at y 20 and moves up to y 110 make a 90-pixel drag, past the 80 that starts a
        // refresh.
        send(QEvent::MouseButtonPress, 20, Qt::LeftButton);
        for (int y = 30; y <= 110; y += 10)
            send(QEvent::MouseMove, y, Qt::LeftButton);
        QVERIFY(wrapper.isRefreshing());
        // Releasing ends the drag while the refresh still runs, until the gate opens.
        send(QEvent::MouseButtonRelease, 110, Qt::NoButton);
        QVERIFY(!wrapper.isDragging());
        Q_EMIT gate.opened();
        QTRY_VERIFY(!wrapper.isRefreshing());
    }
};

QTEST_MAIN(TestSharedViews)
#include "test_shared_views.moc"
