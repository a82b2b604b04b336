// The notification list's time texts, attachment line, categories and the
// detail dialog's limits.

#include "models/notification.h"
#include "screens/notifications/notification_presentation.h"
#include "support/warnings.h"

#include <QApplication>
#include <QTest>

#include <ctime>

using namespace quillane;
using namespace quillane::notifications;

namespace {

// A point in time from ISO-8601 text: with an offset or "Z" as given, without
// one in local time.
QDateTime at(const char *text)
{
    // Qt::ISODateWithMs accepts the text with or without a fraction; text without an offset is
    // read as local time, which main sets to New York.
    QDateTime time = QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs);
    // A mistyped row time stops the program at once instead of reaching the code under test as an
    // invalid time.
    if (!time.isValid())
        qFatal("bad test time %s", text);
    return time;
}

// Builds a notification with the given numbers of numbered link and picture addresses; everything
// else is fixed, so rows differ only in their attachment counts.
AppNotification withAttachments(int links, int images)
{
    QStringList linkList;
    QStringList imageList;
    for (int i = 0; i < links; ++i)
        linkList.append(QStringLiteral("https://example.test/link/%1").arg(i));
    for (int i = 0; i < images; ++i)
        imageList.append(QStringLiteral("https://example.test/image/%1.png").arg(i));
    return AppNotification(QStringLiteral("n"), NotificationCategory::system, QStringLiteral("Title"),
        QStringLiteral("Message"), QStringLiteral("Message"), linkList, imageList, at("2025-01-01T10:00:00Z"));
}

} // namespace

class TestNotificationPresentation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init() { failOnUnexpectedWarnings(); }
    // The first test to run, so a TZ setting that did not take shows up here as a plain offset
    // mismatch rather than as wrong texts in every later row.
    void localZoneIsNotUtc()
    {
        // The table below is written for New York (UTC-5 in winter), so that
        // a time sent in UTC falls on another local date.
        QCOMPARE(at("2025-01-01T00:00:00").offsetFromUtc(), -5 * 3600);
    }

    void shortTime_data()
    {
        QTest::addColumn<QDateTime>("timestamp");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("expected");

        // Half past midnight on New Year's Day, local time, so a time only minutes earlier falls
        // on the previous calendar date.
        const QDateTime newYear = at("2025-01-01T00:30:00");
        QTest::newRow("today: clock time") << at("2025-01-01T00:10:00") << newYear << QStringLiteral("00:10");
        // 05:10Z is 00:10 in New York at UTC-5, so the text is the local clock time, not the UTC
        // one.
        QTest::newRow("today, sent in UTC: local clock time")
            << at("2025-01-01T05:10:00Z") << newYear << QStringLiteral("00:10");
        // 06:20+01:00 is 05:20Z, which is 00:20 local.
        QTest::newRow("today, sent with another offset")
            << at("2025-01-01T06:20:00+01:00") << newYear << QStringLiteral("00:20");
        QTest::newRow("year end, 40 minutes ago: yesterday")
            << at("2024-12-31T23:50:00") << newYear << QStringLiteral("Yesterday");
        // 04:00Z is 23:00 on 31 December locally; the day is judged by the local date, so this is
        // Yesterday though the UTC date is the 1st.
        QTest::newRow("UTC date today, local date yesterday")
            << at("2025-01-01T04:00:00Z") << newYear << QStringLiteral("Yesterday");
        // From 00:00 on the 31st to 23:59 on the 1st is 47 h 59 min, yet still Yesterday: the
        // calendar date counts, not the hours.
        QTest::newRow("yesterday morning, over 24 h ago")
            << at("2024-12-31T00:00:00") << at("2025-01-01T23:59:00") << QStringLiteral("Yesterday");
        QTest::newRow("two days: weekday") << at("2024-12-30T23:59:00") << newYear << QStringLiteral("Mon");
        // One second short of seven days still shows the weekday; at exactly seven days the month
        // and day take over.
        QTest::newRow("6 days 23:59:59: weekday")
            << at("2025-01-01T12:00:01") << at("2025-01-08T12:00:00") << QStringLiteral("Wed");
        QTest::newRow("exactly 7 days: month and day")
            << at("2025-01-01T12:00:00") << at("2025-01-08T12:00:00") << QStringLiteral("Jan 1");
        QTest::newRow("last year: month and day")
            << at("2024-12-25T08:00:00") << at("2025-01-08T12:00:00") << QStringLiteral("Dec 25");
        // Future times keep the local-date rule: the same day gives the clock time, any other day
        // the weekday, even ten days ahead.
        QTest::newRow("future, later today: clock time")
            << at("2025-01-08T18:45:00") << at("2025-01-08T12:00:00") << QStringLiteral("18:45");
        QTest::newRow("future, tomorrow: weekday")
            << at("2025-01-09T09:00:00") << at("2025-01-08T12:00:00") << QStringLiteral("Thu");
        QTest::newRow("future, in ten days: weekday")
            << at("2025-01-18T09:00:00") << at("2025-01-08T12:00:00") << QStringLiteral("Sat");
    }

    void shortTime()
    {
        QFETCH(QDateTime, timestamp);
        QFETCH(QDateTime, now);
        QFETCH(QString, expected);
        QCOMPARE(notifications::shortTime(timestamp, now), expected);
    }

    void fullTime_data()
    {
        QTest::addColumn<QDateTime>("timestamp");
        QTest::addColumn<QString>("expected");
        QTest::newRow("local") << at("2025-03-07T09:05:03") << QStringLiteral("Mar 7, 2025 09:05:03");
        // 04:00Z on 1 January is 23:00 on 31 December at UTC-5, so even the date shown moves back
        // a day.
        QTest::newRow("UTC shown in local time")
            << at("2025-01-01T04:00:00Z") << QStringLiteral("Dec 31, 2024 23:00:00");
        // In July New York is at UTC-4, so 12:00Z shows as 08:00, and the .654 fraction does not
        // appear.
        QTest::newRow("fraction dropped")
            << at("2025-07-04T12:00:00.654+00:00") << QStringLiteral("Jul 4, 2025 08:00:00");
    }

    void fullTime()
    {
        QFETCH(QDateTime, timestamp);
        QFETCH(QString, expected);
        QCOMPARE(notifications::fullTime(timestamp), expected);
    }

    void attachmentLine_data()
    {
        QTest::addColumn<int>("links");
        QTest::addColumn<int>("images");
        QTest::addColumn<QString>("line"); // "icon count" items; empty: no line
        QTest::addColumn<int>("shownImages");
        QTest::newRow("neither: no line") << 0 << 0 << QString() << 0;
        QTest::newRow("links only") << 2 << 0 << QStringLiteral("link 2") << 0;
        QTest::newRow("images only") << 0 << 1 << QStringLiteral("image 1") << 1;
        QTest::newRow("both") << 1 << 2 << QStringLiteral("link 1, image 2") << 2;
        // Five pictures count as five in the line, but only the first two are shown.
        QTest::newRow("five images: count five, show two") << 0 << 5 << QStringLiteral("image 5") << 2;
    }

    void attachmentLine()
    {
        QFETCH(int, links);
        QFETCH(int, images);
        QFETCH(QString, line);
        QFETCH(int, shownImages);
        const AppNotification notification = withAttachments(links, images);
        QStringList items;
        // Each count is written as icon name, space, count, so the whole line can be compared as
        // one string.
        for (const AttachmentCount &count : attachmentCounts(notification))
            items.append(count.iconName + QLatin1Char(' ') + QString::number(count.count));
        QCOMPARE(items.join(QStringLiteral(", ")), line);
        // mid(0, n) takes the first n pictures, so the shown ones must keep the notification's
        // order.
        QCOMPARE(notifications::shownImages(notification), notification.images().mid(0, shownImages));
    }

    void categories_data()
    {
        QTest::addColumn<NotificationCategory>("category");
        QTest::addColumn<QColor>("color");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("label");
        QTest::newRow("security") << NotificationCategory::security << QColor(0xF44336) << QStringLiteral("security")
                                  << QStringLiteral("Security");
        QTest::newRow("system") << NotificationCategory::system << QColor(0x2196F3) << QStringLiteral("info")
                                << QStringLiteral("System");
        QTest::newRow("automation") << NotificationCategory::automation << QColor(0x4CAF50)
                                    << QStringLiteral("settings_suggest") << QStringLiteral("Automation");
        QTest::newRow("access") << NotificationCategory::access << QColor(0xFF9800) << QStringLiteral("lock")
                                << QStringLiteral("Access");
    }

    void categories()
    {
        QFETCH(NotificationCategory, category);
        QFETCH(QColor, color);
        QFETCH(QString, icon);
        QFETCH(QString, label);
        // The extra parentheses keep the brace list's commas from splitting the macro's arguments.
        QCOMPARE(categoryStyle(category), (CategoryStyle { color, icon, label }));
    }

    void detailSizing_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<qreal>("height");
        QTest::addColumn<int>("imageSide");
        // Up to 600 px wide the content takes 85 % of the width, here 320 × 0.85 = 272; its height
        // is 70 % of the window, 640 × 0.7 = 448.
        QTest::newRow("320") << QSizeF(320, 640) << 272.0 << 448.0 << 120;
        // 333 × 0.85 = 283.05 and 555 × 0.7 = 388.5: both sizes are cut down to whole pixels.
        QTest::newRow("333: whole pixels") << QSizeF(333, 555) << 283.0 << 388.0 << 120;
        QTest::newRow("600: 85 %") << QSizeF(600, 800) << 510.0 << 560.0 << 120;
        // From 601 px the width is a fixed 500 and pictures grow from 120 to 200; above 900 px it
        // is 600 with 300-pixel pictures.
        QTest::newRow("601") << QSizeF(601, 800) << 500.0 << 560.0 << 200;
        QTest::newRow("900") << QSizeF(900, 1000) << 500.0 << 700.0 << 200;
        QTest::newRow("901") << QSizeF(901, 1000) << 600.0 << 700.0 << 300;
        // 1080 × 0.7 = 756: the height keeps following the window while the width stays at 600.
        QTest::newRow("1920") << QSizeF(1920, 1080) << 600.0 << 756.0 << 300;
    }

    void detailSizing()
    {
        QFETCH(QSizeF, window);
        QFETCH(qreal, width);
        QFETCH(qreal, height);
        QFETCH(int, imageSide);
        const DetailSizing sizing = notifications::detailSizing(window);
        QCOMPARE(sizing.maxContentWidth, width);
        QCOMPARE(sizing.maxContentHeight, height);
        QCOMPARE(sizing.imageSide, imageSide);
    }
};

// A hand-written main instead of QTEST_MAIN, so the time zone is set before the application and
// any test exist.
int main(int argc, char **argv)
{
    // Local time is New York's for the whole program.
    qputenv("TZ", "America/New_York");
    // tzset makes the C library read the new TZ value, which later local-time conversions then
    // use.
    tzset();
    QApplication app(argc, argv);
    TestNotificationPresentation test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_notification_presentation.moc"
