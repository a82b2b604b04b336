// Home Assistant notifications: decoding and markdown removal, the dismissal
// store, and the application state's list (merge, the 50 newest, dismissal,
// clear all) against the simulated home.
#include "models/notification.h"
#include "providers/app_state.h"
#include "providers/notification_merge.h"
#include "services/notification_dismissal_service.h"
#include "services/preferences_store.h"
#include "simhome/simhome.h"
#include "support/app_state_fixture.h"
#include "support/log_capture.h"
#include "support/task_runner.h"
#include "support/warnings.h"
#include "utils/logging.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace quillane;
using namespace Qt::StringLiterals;

namespace {

// Parses literal JSON text into an object. Text that is not a JSON object yields an empty object
// rather than an error, so any decoding failure seen below comes from fromJson itself.
QJsonObject objectOf(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

// Keeps the list order, so each comparison checks the order of the notifications as well as which
// ones are present.
QStringList idsOf(const QList<AppNotification> &notifications)
{
    QStringList ids;
    for (const AppNotification &notification : notifications)
        ids << notification.id();
    return ids;
}

} // namespace

// Each state test builds its own fixture in f, and cleanup drops it, so no home or preferences
// carry over between test functions.
class TestNotifications : public QObject {
    Q_OBJECT

    std::unique_ptr<AppStateFixture> f;
    // Replaced in every init, so log counts and contains checks only see lines from the current
    // test function.
    std::unique_ptr<LogCapture> log;

    // A connected state whose home holds exactly these notifications (ids n1..nN, oldest first).
    AppState &connectedWith(int count)
    {
        // Dismisses whatever the simulated home already holds before creating n1..nN in that
        // order, so the home ends up with exactly those and n1 is the oldest.
        f->signInNewAccount();
        f->storeConfiguredHome();
        for (const QJsonValue &existing : f->home().notifications())
            f->home().dismissNotification(existing.toObject().value(u"notification_id"_s).toString());
        for (int i = 1; i <= count; ++i)
            f->home().createNotification(u"Title %1"_s.arg(i), u"Message %1"_s.arg(i), u"n%1"_s.arg(i));
        AppState &state = f->makeState();
        // The waits sit in a void lambda because the QTRY macros return from the enclosing
        // function on failure, and this function must return a reference.
        [&]() {
            QTRY_VERIFY_WITH_TIMEOUT(state.isConnected(), 10000);
            // Waiting for the first refresh line means the list is already filled when the caller
            // reads it.
            QTRY_VERIFY(log->contains(u"[Notifications] Refresh complete"_s));
        }();
        return state;
    }

private Q_SLOTS:
    // Installed once for the whole run, before any capture exists.
    void initTestCase() { logging::install(); }

    void init()
    {
        // Any warning outside this list fails the test; the connection lines and the line for an
        // unreadable notification are expected.
        failOnUnexpectedWarnings(appStateConnectionLines()
            + QStringList { QStringLiteral("[Notifications] Skipping a notification that cannot be read") });
        log = std::make_unique<LogCapture>();
    }

    void cleanup()
    {
        // The fixture goes before the capture, so the capture still exists while the fixture and
        // its state are torn down.
        f.reset();
        log.reset();
    }

    // --- decoding ---

    void markdown_data()
    {
        // raw is the input text, message the expected plain text, links every URL the test expects
        // to be listed, and images only the image URLs.
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("links");
        QTest::addColumn<QStringList>("images");
        // The link keeps its text while the image disappears entirely, leaving two spaces in "and
        // now". Both URLs land in links, and only the image URL lands in images.
        QTest::newRow("link and image")
            << u"See [the docs](https://a.example/d) and ![cam](https://c.example/i.jpg) now"_s
            << u"See the docs and  now"_s << QStringList { u"https://a.example/d"_s, u"https://c.example/i.jpg"_s }
            << QStringList { u"https://c.example/i.jpg"_s };
        // Backticks and double stars are removed, and no URLs are collected.
        QTest::newRow("code and bold") << u"`code` and **bold**"_s << u"code and bold"_s << QStringList()
                                       << QStringList();
        // The ftp link is left exactly as written and is not listed.
        QTest::newRow("ftp stays") << u"Get [it](ftp://f.example/x)"_s << u"Get [it](ftp://f.example/x)"_s
                                   << QStringList() << QStringList();
        // The image becomes an empty message and appears in images, while links stays empty here,
        // unlike the first row.
        QTest::newRow("empty caption only an image") << u"![](http://c.example/a.png)"_s << u""_s << QStringList()
                                                     << QStringList { u"http://c.example/a.png"_s };
        // Only the outer whitespace is trimmed. The heading, the list dash and the single-star
        // emphasis stay as they are.
        QTest::newRow("headings and lists stay")
            << u"  # Head\n- item *it*  "_s << u"# Head\n- item *it*"_s << QStringList() << QStringList();
        // Bold and link text may span a newline, and the newline is kept in the result.
        QTest::newRow("across lines") << u"**two\nlines** [a\nb](https://x.example)"_s << u"two\nlines a\nb"_s
                                      << QStringList { u"https://x.example"_s } << QStringList();
        // A null raw means the message key is left out entirely; both message and rawMessage then
        // come back empty.
        QTest::newRow("absent message") << QString() << u""_s << QStringList() << QStringList();
    }

    void markdown()
    {
        QFETCH(QString, raw);
        QFETCH(QString, message);
        QFETCH(QStringList, links);
        QFETCH(QStringList, images);
        // The id is always present so decoding succeeds, and the message key is added only when
        // the row gives one.
        QJsonObject object { { u"notification_id"_s, u"n"_s } };
        if (!raw.isNull())
            object.insert(u"message"_s, raw);
        const AppNotification notification = AppNotification::fromJson(object);
        QCOMPARE(notification.message(), message);
        QCOMPARE(notification.rawMessage(), raw.isNull() ? u""_s : raw);
        QCOMPARE(notification.links(), links);
        QCOMPARE(notification.images(), images);
    }

    void decoding_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Each row expects either id|display category|title|UTC timestamp with milliseconds, or
        // the text of the thrown error.
        QTest::addColumn<QString>("expected"); // id|category|title|timestamp, or the error
        // With no category or title, the defaults System and "System Notification" apply. The
        // +02:00 offset is converted to UTC, so 10:00+02:00 becomes 08:00Z.
        QTest::newRow("defaults") << QByteArray(
            "{\"notification_id\":\"a\",\"created_at\":\"2024-05-01T10:00:00+02:00\"}")
                                  << u"a|System|System Notification|2024-05-01T08:00:00.000Z"_s;
        // The category is matched without regard to case, so SECURITY shows as Security.
        QTest::newRow("category in capitals") << QByteArray(
            "{\"notification_id\":\"a\",\"category\":\"SECURITY\",\"created_at\":\"2024-05-01T10:00:00Z\"}")
                                              << u"a|Security|System Notification|2024-05-01T10:00:00.000Z"_s;
        // An unrecognised category falls back to System. The "timestamp" key is read when
        // created_at is absent, and .123456 seconds is cut to .123.
        QTest::newRow("unknown category") << QByteArray(
            "{\"notification_id\":\"a\",\"category\":\"garden\",\"timestamp\":\"2024-05-01T10:00:00.123456+00:00\"}")
                                          << u"a|System|System Notification|2024-05-01T10:00:00.123Z"_s;
        // "id" serves as the id when notification_id is missing.
        QTest::newRow("only id") << QByteArray("{\"id\":\"b\",\"title\":\"T\",\"created_at\":\"2024-05-01T10:00:00Z\"}")
                                 << u"b|System|T|2024-05-01T10:00:00.000Z"_s;
        QTest::newRow("no id") << QByteArray("{\"title\":\"T\"}")
                               << u"Exception: Invalid notification: no text \"notification_id\" or \"id\""_s;
        // A notification_id of the wrong type fails even though "id" holds text, so "id" only
        // stands in when the key is absent.
        QTest::newRow("number id") << QByteArray("{\"notification_id\":5,\"id\":\"x\"}")
                                   << u"Exception: Invalid notification: no text \"notification_id\" or \"id\""_s;
        QTest::newRow("title not text") << QByteArray("{\"notification_id\":\"a\",\"title\":3}")
                                        << u"Exception: Invalid notification: \"title\" is not a text"_s;
        QTest::newRow("message not text") << QByteArray("{\"notification_id\":\"a\",\"message\":[]}")
                                          << u"Exception: Invalid notification: \"message\" is not a text"_s;
        QTest::newRow("category not text") << QByteArray("{\"notification_id\":\"a\",\"category\":1}")
                                           << u"Exception: Invalid notification: \"category\" is not a text"_s;
        // Time text that cannot be parsed fails, and the message quotes the bad value.
        QTest::newRow("bad time")
            << QByteArray("{\"notification_id\":\"a\",\"created_at\":\"yesterday\"}")
            << u"Exception: Invalid notification: \"created_at\" is not a date and time: yesterday"_s;
        QTest::newRow("time not text") << QByteArray("{\"notification_id\":\"a\",\"timestamp\":17}")
                                       << u"Exception: Invalid notification: \"timestamp\" is not a text"_s;
    }

    void decoding()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QString got;
        try {
            const AppNotification n = AppNotification::fromJson(objectOf(json));
            // Qt::ISODateWithMs writes the UTC time with a trailing Z, which is what the expected
            // strings use.
            got = QStringList { n.id(), displayName(n.category()), n.title(),
                n.timestamp().toString(Qt::ISODateWithMs) }
                      .join(u'|');
        } catch (const std::exception &error) {
            // errorText produces the "Exception: ..." form that the rows compare against.
            got = errorText(error);
        }
        QCOMPARE(got, expected);
    }

    void categories()
    {
        // categoryText gives the enum-style name with the lower-case member, while displayName
        // gives the capitalised label.
        QCOMPARE(categoryText(NotificationCategory::access), u"NotificationCategory.access"_s);
        QCOMPARE(displayName(NotificationCategory::automation), u"Automation"_s);
    }

    void toJsonKeepsItsKeyOrder()
    {
        const AppNotification n = AppNotification::fromJson(
            objectOf("{\"notification_id\":\"a\",\"category\":\"access\",\"message\":\"**Hi** [x](https://x.example)\","
                     "\"created_at\":\"2024-05-01T10:00:00Z\"}"));
        // The bytes are compared, so key order matters. The category appears in display form and
        // message is the stripped text next to the untouched rawMessage.
        QCOMPARE(n.toJson().toJsonText(),
            QByteArray("{\"id\":\"a\",\"category\":\"Access\",\"title\":\"System Notification\",\"message\":\"Hi x\","
                       "\"rawMessage\":\"**Hi** [x](https://x.example)\",\"links\":[\"https://x.example\"],"
                       "\"images\":[],\"timestamp\":\"2024-05-01T10:00:00.000Z\"}"));
    }

    // --- the dismissal store ---

    void theDismissalStore()
    {
        // A fresh temporary directory means the store starts empty and its file is removed
        // afterwards.
        QTemporaryDir dir;
        PreferencesStore store(dir.filePath(u"p.json"_s));
        const QDateTime now(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC);
        // The clock is pinned to now, so the stored all-dismissed time can be checked exactly.
        NotificationDismissalService service(store, [now]() { return now; });
        QVERIFY(!service.isDismissed(u"a"_s));
        // runTask finishes each operation before the next one starts.
        runTask(service.dismissNotification(u"a"_s));
        runTask(service.dismissNotifications({ u"b"_s, u"c"_s }));
        runTask(service.dismissAll());
        for (const QString &id : { u"a"_s, u"b"_s, u"c"_s })
            QVERIFY(service.isDismissed(id));
        // dismissAll does not make an id that was never dismissed by itself report as dismissed.
        QVERIFY(!service.isDismissed(u"d"_s));
        // A second store reading the same file confirms the values reached disk. Each id gets its
        // own notification_dismissed_ key, and the all-dismissed time is stored as epoch
        // milliseconds.
        PreferencesStore reread(dir.filePath(u"p.json"_s));
        QCOMPARE(reread.getBool(u"notification_dismissed_b"_s), true);
        QCOMPARE(reread.value(u"notifications_all_dismissed_at"_s).toDouble(), double(now.toMSecsSinceEpoch()));
    }

    // --- the list in the application state ---

    void theFiftyNewest()
    {
        f = std::make_unique<AppStateFixture>();
        // The fixture may fail to set up, and its problem text explains why.
        QVERIFY2(f->ready(), qPrintable(f->problem()));
        AppState &state = connectedWith(60);
        QTRY_VERIFY(log->count(u"[Notifications] Refresh complete"_s) >= 2); // the status handler's and the refresh's
        // Lets pending queued work run before the list is emptied, so it cannot refill the list
        // behind the test.
        QCoreApplication::processEvents();
        // With the list emptied, the refresh rebuilds it from the 60 in the home and keeps n60
        // down to n11, newest first.
        state.setNotificationsForTesting({});
        runTask(state.refreshNotifications());
        QStringList expected;
        // 60 down to 11 is exactly fifty ids.
        for (int i = 60; i >= 11; --i)
            expected << u"n%1"_s.arg(i);
        QCOMPARE(idsOf(state.notifications()), expected);

        // The next passes keep the same fifty in the same order: the ten older
        // ones stay out, and the list does not change under the reader.
        QSignalSpy list(&state, &AppState::notificationsChanged);
        for (int pass = 0; pass < 2; ++pass) {
            runTask(state.refreshNotifications());
            QCOMPARE(idsOf(state.notifications()), expected);
        }
        // A refresh that adds nothing emits no notificationsChanged.
        QCOMPARE(list.count(), 0);
        QVERIFY(log->contains(u"[Notifications] Refresh complete: 0 new, 50 total"_s));

        // A newer one takes the place of the oldest listed.
        f->home().createNotification(u"Title 61"_s, u"Message 61"_s, u"n61"_s);
        // n61 is the newest, so it goes to the front and n11 drops off; the list stays at fifty.
        runTask(state.refreshNotifications());
        expected.prepend(u"n61"_s);
        expected.removeLast();
        QCOMPARE(idsOf(state.notifications()), expected);
    }

    void aFailedFetchIsOneLogLine()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY2(f->ready(), qPrintable(f->problem()));
        AppState &state = connectedWith(2);
        // Every persistent_notification/get call now fails with this error code and message.
        f->home().faults().failResults(u"persistent_notification/get"_s, u"unknown_error"_s, u"Not now"_s);
        runTask(state.refreshNotifications());
        QVERIFY2(log->contains(u"[Notifications] Error refreshing notifications: "_s), qPrintable(log->dump()));
        QVERIFY(!log->contains(u"Stack trace"_s));
        // The failed refresh leaves the earlier list untouched.
        QCOMPARE(idsOf(state.notifications()), (QStringList { u"n2"_s, u"n1"_s }));
    }

    void dismissalAndClearAll()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY2(f->ready(), qPrintable(f->problem()));
        AppState &state = connectedWith(3);
        // Dismissing needs the dismissal service, which may only appear after connecting.
        QTRY_VERIFY(state.dismissalService());
        QCOMPARE(idsOf(state.notifications()), (QStringList { u"n3"_s, u"n2"_s, u"n1"_s }));
        QSignalSpy changed(&state, &AppState::changed);
        QSignalSpy list(&state, &AppState::notificationsChanged);
        // Dismissing the middle entry n2 emits changed and notificationsChanged once each and
        // persists its preference.
        runTask(state.dismissNotification(state.notifications().at(1)));
        QCOMPARE(idsOf(state.notifications()), (QStringList { u"n3"_s, u"n1"_s }));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(list.count(), 1);
        QCOMPARE(f->preferences().getBool(u"notification_dismissed_n2"_s), true);

        // The home still holds n2, but the refresh skips it because it is dismissed.
        runTask(state.refreshNotifications());
        QCOMPARE(idsOf(state.notifications()), (QStringList { u"n3"_s, u"n1"_s }));
        QVERIFY(log->contains(u"[Notifications] Skipping dismissed notification: n2"_s));

        // Clearing empties the list, marks each listed id dismissed and records the all-dismissed
        // time.
        runTask(state.clearNotifications());
        QVERIFY(state.notifications().isEmpty());
        QCOMPARE(f->preferences().getBool(u"notification_dismissed_n3"_s), true);
        QVERIFY(f->preferences().contains(u"notifications_all_dismissed_at"_s));
        // A notification created after the clear still shows up, while n3 and n1 stay out.
        f->home().createNotification(u"New"_s, u"Fresh"_s, u"n4"_s);
        runTask(state.refreshNotifications());
        QCOMPARE(idsOf(state.notifications()), QStringList { u"n4"_s });
    }

    void merging_data()
    {
        // listed holds the ids already shown, all at the same time; objects is the server array,
        // dismissed the ids the predicate rejects, expected the resulting ids and added the count
        // of new entries.
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QByteArray>("objects");
        QTest::addColumn<QStringList>("dismissed");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("added");
        // New entries go in front in reverse server order, so b, sent last, comes first.
        QTest::newRow("new ones in reverse server order")
            << QStringList() << QByteArray("[{\"notification_id\":\"a\"},{\"notification_id\":\"b\"}]") << QStringList()
            << QStringList { u"b"_s, u"a"_s } << 2;
        // a is already listed and is not counted again, so only b adds.
        QTest::newRow("listed ones are skipped")
            << QStringList { u"a"_s } << QByteArray("[{\"notification_id\":\"a\"},{\"notification_id\":\"b\"}]")
            << QStringList() << QStringList { u"b"_s, u"a"_s } << 1;
        // Entries carrying only "id" are matched against the list and against each other, so y
        // sent twice adds once.
        QTest::newRow("only id is not duplicated")
            << QStringList { u"x"_s } << QByteArray("[{\"id\":\"x\"},{\"id\":\"y\"},{\"id\":\"y\"}]") << QStringList()
            << QStringList { u"y"_s, u"x"_s } << 1;
        // The dismissal check also uses the id taken from "id".
        QTest::newRow("only id can be dismissed") << QStringList() << QByteArray("[{\"id\":\"x\"},{\"id\":\"y\"}]")
                                                  << QStringList { u"x"_s } << QStringList { u"y"_s } << 1;
        // More than fifty: the newest stay, by time, and at equal times the
        // server's later ones; an older one coming back stays out.
        QStringList fifty;
        QByteArray fiftyObjects = "[";
        for (int i = 1; i <= 50; ++i) {
            // Prepending makes fifty run from m50 down to m1, while the objects go m1 up to m50,
            // all at the same time.
            fifty.prepend(u"m%1"_s.arg(i));
            fiftyObjects += QByteArray(i > 1 ? "," : "") + "{\"notification_id\":\"m" + QByteArray::number(i)
                + "\",\"created_at\":\"2024-05-01T10:00:00+00:00\"}";
        }
        fiftyObjects += "]";
        // With the list full, an entry older than every listed one is cut, so added is 0.
        QTest::newRow("an older one does not push a newer one out")
            << fifty << QByteArray("[{\"notification_id\":\"old\",\"created_at\":\"2024-04-01T10:00:00+00:00\"}]")
            << QStringList() << fifty << 0;
        // m0 is sent first at the same time as m1..m50. Later server entries rank newer, so m0 is
        // the oldest and is cut.
        QTest::newRow("at equal times the server's earlier one stays out")
            << fifty
            << QByteArray(R"([{"notification_id":"m0","created_at":"2024-05-01T10:00:00+00:00"},)")
                + fiftyObjects.mid(1)
            << QStringList() << fifty << 0;
        // The expected list has new in front and m1, the oldest, dropped.
        QStringList withNewer = fifty;
        withNewer.prepend(u"new"_s);
        withNewer.removeLast();
        QTest::newRow("a newer one pushes the oldest out")
            << fifty << QByteArray("[{\"notification_id\":\"new\",\"created_at\":\"2024-06-01T10:00:00+00:00\"}]")
            << QStringList() << withNewer << 1;
        // The bad title, the missing id and the bad time are skipped, and a and d still merge with
        // d first.
        QTest::newRow("an unreadable one does not block the rest")
            << QStringList()
            << QByteArray(
                   "[{\"notification_id\":\"a\"},{\"notification_id\":\"bad\",\"title\":7},{\"title\":\"no id\"},"
                   "{\"notification_id\":\"c\",\"created_at\":\"never\"},{\"notification_id\":\"d\"}]")
            << QStringList() << QStringList { u"d"_s, u"a"_s } << 2;
    }

    void merging()
    {
        QFETCH(QStringList, listed);
        QFETCH(QByteArray, objects);
        QFETCH(QStringList, dismissed);
        QFETCH(QStringList, expected);
        QFETCH(int, added);
        QList<AppNotification> current;
        // Listed entries get the same fixed time as the fifty objects, so equal-time ordering
        // applies to them.
        for (const QString &id : listed)
            current << AppNotification::fromJson(
                { { u"notification_id"_s, id }, { u"created_at"_s, u"2024-05-01T10:00:00+00:00"_s } });
        QList<QJsonObject> sent;
        for (const QJsonValue &value : QJsonDocument::fromJson(objects).array())
            sent << value.toObject();
        const MergedNotifications merge
            = mergeNotificationList(current, sent, [&dismissed](const QString &id) { return dismissed.contains(id); });
        QCOMPARE(idsOf(merge.notifications), expected);
        QCOMPARE(merge.added, added);
    }

    void withoutAConnectionTheRefreshOnlyNotifies()
    {
        f = std::make_unique<AppStateFixture>();
        QVERIFY2(f->ready(), qPrintable(f->problem()));
        f->signInNewAccount();
        // startUp false keeps the state from connecting.
        AppState &state = f->makeState(AppStateFixture::Options { .startUp = false });
        QSignalSpy changed(&state, &AppState::changed);
        // The refresh only logs that it skipped and emits changed once, and the list stays empty.
        runTask(state.refreshNotifications());
        QCOMPARE(changed.count(), 1);
        QVERIFY(log->contains(u"[Notifications] Skipping refresh - not connected"_s));
        QVERIFY(state.notifications().isEmpty());
    }
};

// Runs the tests with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestNotifications)
#include "test_notifications.moc"
