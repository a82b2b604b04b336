// Text from the home, the account service or a notification is shown as
// written on every surface: a label never reads it as markup (an <img> tag
// would load a local file), a tooltip shows it escaped.
#include "models/notification.h"
#include "plugin_api/plugin_registrar.h"
#include "plugins/firebase_auth_plugin.h"
#include "plugins/host_plugins.h"
#include "screens/account/login_screen.h"
#include "screens/account/setup_screen.h"
#include "screens/account/signup_screen.h"
#include "screens/account/system_selection_screen.h"
#include "screens/dashboard/dashboard_screen.h"
#include "screens/notifications/notification_detail_dialog.h"
#include "screens/notifications/notification_row.h"
#include "services/firebase_service.h"
#include "services/user_preferences_service.h"
#include "simhome/simhome.h"
#include "support/memory_credential_store.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "ui/dialogs/entity_dialog_frame.h"
#include "ui/kit/buttons.h"
#include "ui/kit/message_bar.h"
#include "ui/kit/page_stack.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/text_field.h"
#include "ui_state.h"

#include <QAbstractButton>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <functional>

using namespace quillane;
using namespace Qt::StringLiterals;

// Each slot puts `_text` onto one surface and checks it there with verifyPlain and verifyToolTips.
// `_text` carries an <img> tag that points at a real 400 x 400 picture, plus a <b> tag. A label
// that read it as markup would load and draw the picture, and its height would show it. init gives
// every test function a fresh shown window and UiState, and cleanup drops them.
class TestPeerText : public QObject {
    Q_OBJECT
    QTemporaryDir _folder;
    QString _picture; // a large picture a markup label would load and draw
    // Built once in initTestCase and shared by every test function. Its tag names the picture's
    // real path, so a rich-text label would really find and lay out the picture.
    QString _text;

private Q_SLOTS:
    void initTestCase()
    {
        // The picture lives in `_folder`, a temporary directory that stays as long as the test
        // object does, so the path in `_text` is valid for the whole run.
        _picture = _folder.filePath(u"big.png"_s);
        // 400 pixels is twice the 200-pixel height limit in verifyPlain. A label drawing the
        // picture fails that check, while a plain line of letters passes it.
        QImage image(400, 400, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(_picture));
        // %1 becomes the saved file's path, so the text reads "Door <img src=\"…/big.png\">
        // <b>open</b>".
        _text = u"Door <img src=\"%1\"> <b>open</b>"_s.arg(_picture);
    }
    void init()
    {
        failOnUnexpectedWarnings(appStateConnectionLines());
        // A shown top-level window at 1280 x 720 is the parent for dialogs, message bars and rows.
        // They are laid out at a real size before their labels are checked.
        _window = std::make_unique<QWidget>();
        _window->resize(1280, 720);
        _window->show();
        _state = std::make_unique<UiState>();
    }
    void cleanup()
    {
        // The window and the child dialogs built against the state go first, while `_state` still
        // exists.
        _window.reset();
        _state.reset();
    }

    // Each entity dialog with the text in one of the places it shows server text.
    void entityDialogs_data()
    {
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("state"); // "TEXT": the text
        QTest::addColumn<QString>("attribute"); // set to the text; empty: the friendly name
        // Rows with an empty attribute put the text only in friendly_name, which these dialogs
        // show as their title.
        QTest::newRow("light title") << u"light.desk"_s << u"on"_s << QString();
        QTest::newRow("switch title") << u"switch.heater"_s << u"on"_s << QString();
        QTest::newRow("sensor state") << u"sensor.door"_s << u"TEXT"_s << u"friendly_name"_s;
        QTest::newRow("media title") << u"media_player.tv"_s << u"playing"_s << u"media_title"_s;
        QTest::newRow("vacuum status") << u"vacuum.robot"_s << u"TEXT"_s << u"friendly_name"_s;
        QTest::newRow("weather state") << u"weather.home"_s << u"TEXT"_s << u"friendly_name"_s;
        QTest::newRow("climate action") << u"climate.hall"_s << u"heat"_s << u"hvac_action"_s;
        QTest::newRow("alarm panel state") << u"alarm_control_panel.home"_s << u"TEXT"_s << u"friendly_name"_s;
        // "STATUS" is not an attribute name. The body handles it by putting the text into a
        // separate sensor entity's state instead.
        QTest::newRow("alarm status") << u"alarm_control_panel.home"_s << u"disarmed"_s << u"STATUS"_s;
        QTest::newRow("chat name") << u"conversation.home_assistant"_s << u"on"_s << QString();
        QTest::newRow("script title") << u"script.night"_s << u"off"_s << QString();
    }
    void entityDialogs()
    {
        QFETCH(QString, entityId);
        QFETCH(QString, state);
        QFETCH(QString, attribute);
        // friendly_name always holds the text, so every dialog has it at least in its name,
        // whatever the row adds.
        QJsonObject attributes { { u"friendly_name"_s, _text } };
        if (attribute == u"STATUS"_s) {
            // Replaces the state's entities with a single sensor whose state is the text. The
            // alarm panel's dialog is then expected to show that sensor's state as its status.
            _state->state->setEntitiesForTesting({ HassEntity::fromJson(
                QJsonObject { { u"entity_id"_s, u"sensor.alarm_status_sensor"_s }, { u"state"_s, _text } }) });
        } else if (!attribute.isEmpty()) {
            attributes.insert(attribute, _text);
        }
        // The media row also sets the artist, which is why that row expects three plain labels
        // below rather than one.
        if (attribute == u"media_title"_s)
            attributes.insert(u"media_artist"_s, _text);
        // "TEXT" rows make the entity's state the text itself. Other rows keep an ordinary state
        // such as "on", so the dialog takes its usual branch.
        const EntityPtr entity = HassEntity::fromJson(QJsonObject { { u"entity_id"_s, entityId },
            { u"state"_s, state == u"TEXT"_s ? _text : state }, { u"attributes"_s, attributes } });
        EntityDialogFrame *frame
            = EntityDialogFrame::open(entity, EntityDialogContext { _state->state.get(), nullptr }, _window.get());
        QVERIFY(frame);
        // At least one label (three for the media row) must hold the tag as plain text.
        verifyPlain(frame->content(), attribute == u"media_title"_s ? 3 : 1);
    }

    void messageBar()
    {
        ui::MessageBar::show(_window.get(), _text);
        // current returns the bar shown over the window. Exactly one of its labels must show the
        // text plainly.
        verifyPlain(ui::MessageBar::current(_window.get()), 1);
    }

    void notificationRowAndDetail()
    {
        // The message appends a markdown-style link whose target holds a second tag. Converting
        // the link must not let that tag through either.
        const AppNotification notification = AppNotification::fromJson(QJsonObject {
            { u"notification_id"_s, u"n1"_s },
            { u"title"_s, _text },
            { u"message"_s, QString(_text + u" [here](https://example.com/<img src=x>)"_s) },
            { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
        });
        auto *row = new ui::NotificationRow(notification, u"now"_s, _window.get());
        row->resize(600, 120);
        row->show();
        // The row shows title and message, so two plain labels and two escaped tooltips are
        // expected.
        verifyPlain(row, 2);
        verifyToolTips(row, 2);

        auto *detail = new ui::NotificationDetailDialog(*_state->state, notification, QSizeF(1280, 720), _window.get());
        detail->open();
        // The detail dialog expects two plain labels but only one escaped tooltip.
        verifyPlain(detail, 2);
        verifyToolTips(detail, 1);
        delete detail;
    }

    // The account service's failure, as it answers it, on the sign-in and
    // sign-up screens (the simulated home stands in for a misbehaving service).
    void accountServiceFailures_data()
    {
        QTest::addColumn<bool>("signUp");
        QTest::newRow("sign-in error box") << false;
        QTest::newRow("sign-up error") << true;
    }
    void accountServiceFailures()
    {
        QFETCH(bool, signUp);
        // The simulated home plays the account service. It listens locally, and both
        // identity-toolkit calls below are forced to answer 400.
        simhome::SimHome accounts;
        QVERIFY(accounts.listen());
        const QString base = accounts.baseUrl().toString();
        FirebaseAuthConfig config;
        // The URLs keep the real service's host names as path prefixes under the simulated home's
        // base, so the forced paths below match them.
        config.authUrl = base + u"/identitytoolkit.googleapis.com/v1"_s;
        config.tokenUrl = base + u"/securetoken.googleapis.com/v1"_s;
        const QJsonObject error { { u"code"_s, 400 },
            { u"message"_s, QString(u"OPERATION_NOT_ALLOWED : "_s + _text) } };
        const QByteArray answer = QJsonDocument(QJsonObject { { u"error"_s, error } }).toJson(QJsonDocument::Compact);
        // Both calls get the same failure, so either screen meets it whichever request it sends.
        for (const QString &call : { u"accounts:signInWithPassword"_s, u"accounts:signUp"_s })
            accounts.faults().forceStatus(u"/identitytoolkit.googleapis.com/v1/"_s + call, 400, answer);
        PluginRegistrar registrar;
        HostPluginOptions options;
        // Credentials are kept in memory only.
        options.credentials = std::make_shared<MemoryCredentialStore>();
        options.auth = config;
        registerHostPlugins(registrar, options);
        const auto app = registrar.find<CloudAppPlugin>();
        // runTask waits for the app's initialization, which must succeed before FirebaseService
        // takes its auth.
        QVERIFY(runTask(app->initializeApp(FirebaseService::firebaseOptions())).succeeded());
        FirebaseService firebase(app->auth());
        UserPreferencesService preferences { &_state->preferences };
        ui::PageStack stack;
        stack.resize(1000, 760);
        QWidget *screen = nullptr;
        // Reads the error of whichever form was built. It is used both in the retry wait and in
        // the failure message.
        std::function<QString()> shownError;
        if (signUp) {
            auto *form = new ui::SignUpScreen(firebase, &stack);
            // Fields are filled by key clicks as a user would type, so the form sees a complete
            // entry when its button is clicked.
            type(form->emailField(), u"someone@example.com"_s);
            type(form->passwordField(), u"password-1"_s);
            type(form->confirmField(), u"password-1"_s);
            shownError = [form]() { return form->errorMessage(); };
            screen = form;
            stack.setRoot(form);
            stack.show();
            form->signUpButton()->click();
        } else {
            auto *form = new ui::LoginScreen(firebase, preferences, &stack);
            type(form->emailField(), u"someone@example.com"_s);
            type(form->passwordField(), u"password-1"_s);
            shownError = [form]() { return form->errorMessage(); };
            screen = form;
            stack.setRoot(form);
            stack.show();
            form->signInButton()->click();
        }
        // Retries for up to 10 seconds while the request goes over the network. A failure prints
        // the message actually shown.
        QTRY_VERIFY2_WITH_TIMEOUT(shownError().contains(_text), qPrintable(shownError()), 10000);
        verifyPlain(screen, 1);
    }

    // The state's error message (as a peer's failure reaches it) on the
    // dashboard's set-up and failure views.
    void stateErrorLabels_data()
    {
        QTest::addColumn<bool>("failed");
        QTest::addColumn<QString>("label");
        QTest::newRow("dashboard set-up heading") << false << u"setupHeading"_s;
        QTest::newRow("dashboard failure text") << true << u"failureText"_s;
    }
    void stateErrorLabels()
    {
        QFETCH(bool, failed);
        QFETCH(QString, label);
        UserPreferencesService preferences { &_state->preferences };
        ui::PageStack stack;
        // The dashboard gets a null second argument and is owned by the stack once set as root.
        auto *screen = new DashboardScreen(*_state->state, nullptr, &preferences);
        stack.setRoot(screen);
        AppState::Flags flags;
        // `failed` picks the view. A false value fills setupHeading and a true value fills
        // failureText, as the rows name them.
        flags.connectionFailed = failed;
        flags.errorMessage = u"Failed to fetch systems: "_s + _text;
        _state->state->setFlagsForTesting(flags);
        auto *shown = screen->findChild<QLabel *>(label);
        QVERIFY(shown);
        // QTRY waits for the label to follow the flags. The exact comparison shows that this short
        // message reaches the label whole.
        QTRY_COMPARE(shown->text(), *flags.errorMessage);
        verifyPlain(screen, 1);
    }

    void toolTipEscapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("tag") << u"<img src=/dev/zero>"_s << u"&lt;img src=/dev/zero&gt;"_s;
        QTest::newRow("ampersand") << u"Tom & Jerry"_s << u"Tom &amp; Jerry"_s;
        // An empty text must give an empty tooltip, not an empty formatted one.
        QTest::newRow("empty: no tooltip") << QString() << QString();
    }
    void toolTipEscapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        const QString tip = ui::plainToolTip(text);
        // A non-empty text's tip must contain the escaped form, possibly inside other markup. An
        // empty text's tip must be empty.
        QVERIFY2(shown.isEmpty() ? tip.isEmpty() : tip.contains(shown), qPrintable(tip));
        // Checked for every row: the raw tag never survives into a tooltip.
        QVERIFY(!tip.contains(u"<img"_s));
    }

    // A peer's text of a megabyte (a service-call error, the customer
    // service's message, a notification) reaches every widget cut to its
    // start, with an ellipsis, so no widget lays out the whole of it.
    void aLongPeerTextIsCutBeforeAWidgetLaysItOut_data()
    {
        QTest::addColumn<QString>("surface");
        QTest::newRow("message bar") << u"message bar"_s;
        QTest::newRow("set-up screen") << u"set-up"_s;
        QTest::newRow("system selection") << u"selection"_s;
        QTest::newRow("dashboard set-up and failure views") << u"dashboard"_s;
        QTest::newRow("notification row") << u"notification"_s;
        QTest::newRow("notification detail") << u"notification detail"_s;
    }
    void aLongPeerTextIsCutBeforeAWidgetLaysItOut()
    {
        QFETCH(QString, surface);
        const QString marker = u"Failed to call service: "_s;
        // 24 characters of marker plus 200000 five-character words is 1,000,024 characters, about
        // a megabyte.
        const QString text = marker + u"word "_s.repeated(200000);
        UserPreferencesService preferences { &_state->preferences };
        // Every screen that reads the state's error message gets the long text from here.
        _state->state->setFlagsForTesting(AppState::Flags { .errorMessage = text });
        // Screens built without a parent are held here. The message bar and detail dialog are
        // children of the window, so root stays the window for them.
        std::unique_ptr<QWidget> owned;
        QWidget *root = _window.get();
        if (surface == u"message bar"_s) {
            ui::MessageBar::show(_window.get(), text);
        } else if (surface == u"set-up"_s) {
            owned = std::make_unique<ui::SetupScreen>(*_state->state);
        } else if (surface == u"selection"_s) {
            owned = std::make_unique<ui::SystemSelectionScreen>(*_state->state, false);
        } else if (surface == u"dashboard"_s) {
            owned = std::make_unique<DashboardScreen>(*_state->state, nullptr, &preferences);
        } else if (surface == u"notification detail"_s) {
            const AppNotification notification = AppNotification::fromJson(QJsonObject {
                { u"notification_id"_s, u"n1"_s },
                { u"title"_s, text },
                { u"message"_s, text },
                { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
            });
            auto *detail
                = new ui::NotificationDetailDialog(*_state->state, notification, QSizeF(1280, 720), _window.get());
            detail->open();
        } else {
            const AppNotification notification = AppNotification::fromJson(QJsonObject {
                { u"notification_id"_s, u"n1"_s },
                { u"title"_s, text },
                { u"message"_s, text },
                { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
            });
            owned = std::make_unique<ui::NotificationRow>(notification, u"now"_s);
            // A resize lays out no more than a row with a text of the cut length.
            const QString cut = marker + u"word "_s.repeated(ui::maxShownTextLength / 5);
            // Measured in thread CPU time. The full text must cost under five times the cut text
            // plus 5 ms: a cut row at 10 ms allows up to 55 ms.
            const double fullMs = rowResizeCpuMs(text), cutMs = rowResizeCpuMs(cut);
            QVERIFY2(fullMs < 5 * cutMs + 5, qPrintable(u"%1 ms against %2 ms"_s.arg(fullMs).arg(cutMs)));
        }
        if (owned) {
            owned->resize(800, 600);
            owned->show();
            root = owned.get();
        }
        int found = 0;
        // Only labels whose text starts with the marker count, so other labels on the screen are
        // ignored.
        for (QLabel *label : root->findChildren<QLabel *>()) {
            if (!label->text().startsWith(marker))
                continue;
            ++found;
            // One character above the limit is allowed, for the ellipsis appended after the cut.
            QVERIFY2(label->text().size() <= ui::maxShownTextLength + 1, qPrintable(label->objectName()));
            // Any label of 200 characters or more must end with U+2026, so the cut is visible.
            QVERIFY(label->text().size() < 200 || label->text().endsWith(QChar(0x2026)));
        }
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            if (!widget->toolTip().contains(marker))
                continue;
            ++found;
            // Tooltips may run 200 characters over the limit, leaving room for escaping and
            // wrapping markup around the cut text.
            QVERIFY2(widget->toolTip().size() < ui::maxShownTextLength + 200, qPrintable(widget->objectName()));
        }
        // At least one label or tooltip on the surface must carry the text, so an empty screen
        // cannot pass.
        QVERIFY2(found >= 1, "no widget shows the text");
    }

private:
    static void type(ui::TextField *field, const QString &text)
    {
        // Focus goes to the inner edit first, and the keys are then sent to it one by one.
        field->edit()->setFocus();
        QTest::keyClicks(field->edit(), text);
    }

    // The UI thread's CPU time for resizing a shown notification row whose
    // title and message are `text`.
    static double rowResizeCpuMs(const QString &text)
    {
        ui::NotificationRow row(AppNotification::fromJson(QJsonObject {
                                    { u"notification_id"_s, u"n1"_s },
                                    { u"title"_s, text },
                                    { u"message"_s, text },
                                    { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s },
                                }),
            u"now"_s);
        // The row is laid out and shown at 400 pixels wide before timing starts, so the first
        // layout is not counted.
        row.resize(400, row.height());
        row.show();
        const auto cpuMs = [] {
            timespec now {};
            // CLOCK_THREAD_CPUTIME_ID counts only this thread's CPU time. Waiting, and other
            // threads' work, do not add to it.
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
        };
        const double start = cpuMs();
        // Five resizes, 500 to 900 pixels in steps of 100, each forcing a new layout of title and
        // message.
        for (int width = 500; width <= 900; width += 100)
            row.resize(width, row.height());
        return cpuMs() - start;
    }

    // At least `count` labels show the text; every one of them as plain text,
    // so it is one line of letters, not a 400-pixel picture.
    void verifyPlain(QWidget *root, int count)
    {
        int found = 0;
        for (QLabel *label : root->findChildren<QLabel *>()) {
            // Only labels still holding the raw tag are checked. Labels that escaped it or dropped
            // it count neither way.
            if (!label->text().contains(u"<img"_s))
                continue;
            ++found;
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
            // A rich-text label would be as tall as the 400-pixel picture. A plain label stays a
            // single line, well under 200.
            QVERIFY2(label->sizeHint().height() < 200, qPrintable(label->objectName()));
        }
        QVERIFY2(found >= count, qPrintable(u"%1 labels with the text"_s.arg(found)));
    }

    // At least `count` widgets carry a tooltip with the tag; every one escaped.
    void verifyToolTips(QWidget *root, int count)
    {
        int found = 0;
        for (QWidget *widget : root->findChildren<QWidget *>()) {
            const QString tip = widget->toolTip();
            // Matches the raw tag and the escaped one alike. The checks after it then require the
            // escaped form and no raw tag.
            if (!tip.contains(u"img"_s))
                continue;
            ++found;
            QVERIFY2(!tip.contains(u"<img"_s), qPrintable(tip));
            QVERIFY2(tip.contains(u"&lt;img"_s), qPrintable(tip));
        }
        QVERIFY2(found >= count, qPrintable(u"%1 tooltips with the text"_s.arg(found)));
    }

    // Recreated in init for every test function and reset in cleanup.
    std::unique_ptr<UiState> _state;
    std::unique_ptr<QWidget> _window;
};

QTEST_MAIN(TestPeerText)
#include "test_peer_text.moc"
