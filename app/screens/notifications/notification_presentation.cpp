/*
 * Holds the presentation rules the notification screens share: each category's colour, icon and
 * name, short and full times written in US English, counts of links and images, the images to
 * show, and dialog sizes for a window.
 */
#include "screens/notifications/notification_presentation.h"
#include "ui/kit/app_theme.h"

#include <QLocale>

#include <cmath>

namespace quillane::notifications {

namespace {

const QLocale &usEnglish()
{
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

constexpr qint64 dayMs = 24LL * 60 * 60 * 1000;

} // namespace

CategoryStyle categoryStyle(NotificationCategory category)
{
    switch (category) {
    case NotificationCategory::security:
        return { ui::theme().danger, QStringLiteral("security"), displayName(category) };
    case NotificationCategory::automation:
        return { ui::theme().success, QStringLiteral("settings_suggest"), displayName(category) };
    case NotificationCategory::access:
        return { ui::theme().accent, QStringLiteral("lock"), displayName(category) };
    case NotificationCategory::system:
        break;
    }
    // The system category, and any value outside the listed cases, gets the system style.
    return { ui::theme().info, QStringLiteral("info"), displayName(NotificationCategory::system) };
}

QString shortTime(const QDateTime &timestamp, const QDateTime &now)
{
    const QDateTime local = timestamp.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QDate date = local.date();
    // Today and Yesterday are judged by local calendar date, not by hours elapsed.
    if (date == today)
        return usEnglish().toString(local, QStringLiteral("HH:mm"));
    if (date == today.addDays(-1))
        return QStringLiteral("Yesterday");
    // Whole days, the fraction dropped towards zero (a future time gives a
    // negative or zero count).
    const qint64 elapsedDays = timestamp.msecsTo(now) / dayMs;
    // For example, a time 3 days and 2 hours ago gives 3, so only the weekday abbreviation is
    // shown, while 7 or more days shows month and day.
    if (elapsedDays >= 7)
        return usEnglish().toString(local, QStringLiteral("MMM d"));
    return usEnglish().toString(local, QStringLiteral("ddd"));
}

QString fullTime(const QDateTime &timestamp)
{
    return usEnglish().toString(timestamp.toLocalTime(), QStringLiteral("MMM d, yyyy HH:mm:ss"));
}

QList<AttachmentCount> attachmentCounts(const AppNotification &notification)
{
    QList<AttachmentCount> counts;
    // Links come before images, and a kind with no items is left out of the list.
    if (!notification.links().isEmpty())
        counts.append({ QStringLiteral("link"), notification.links().size() });
    if (!notification.images().isEmpty())
        counts.append({ QStringLiteral("image"), notification.images().size() });
    return counts;
}

QStringList shownImages(const AppNotification &notification)
{
    // Gives at most the first two addresses, or fewer when there are fewer.
    return notification.images().mid(0, 2);
}

DetailSizing detailSizing(const QSizeF &window)
{
    const qreal width = window.width();
    DetailSizing sizing;
    // Whole pixels at most the given share (0.7 of 700 is 490, not 489.99...).
    const auto share = [](qreal length, qreal fraction) { return std::floor(length * fraction + 1e-9); };
    sizing.maxContentHeight = share(window.height(), 0.7);
    // Width breakpoints: above 900 gives 600 wide with 300-pixel images, and above 600 up to 900
    // gives 500 and 200. Anything narrower gives 85% of the width with 120-pixel images, so a
    // width of 500 gives 425.
    if (width > 900) {
        sizing.maxContentWidth = 600;
        sizing.imageSide = 300;
    } else if (width > 600) {
        sizing.maxContentWidth = 500;
        sizing.imageSide = 200;
    } else {
        sizing.maxContentWidth = share(width, 0.85);
        sizing.imageSide = 120;
    }
    return sizing;
}

} // namespace quillane::notifications
