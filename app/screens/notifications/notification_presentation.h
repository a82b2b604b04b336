#pragma once

#include "models/notification.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>

namespace quillane::notifications {

// How a category looks in the list and in the detail dialog.
struct CategoryStyle {
    QColor color;
    QString iconName; // Material Design icon name
    QString label;

    bool operator==(const CategoryStyle &) const = default;
};
CategoryStyle categoryStyle(NotificationCategory category);

// The short time of a row, judged against now in local time: the clock time
// ("HH:mm") for today, "Yesterday" for the calendar day before, the month and
// day ("MMM d") once seven or more whole days have passed, else the abbreviated
// weekday. Both times are taken in local time, whatever offset the server gave.
QString shortTime(const QDateTime &timestamp, const QDateTime &now);
// The detail dialog's time: "MMM d, yyyy HH:mm:ss" in local time.
QString fullTime(const QDateTime &timestamp);

// One item of a row's attachment line: a link or image icon and its count.
struct AttachmentCount {
    QString iconName;
    qsizetype count = 0;

    bool operator==(const AttachmentCount &) const = default;
};
// The attachment line of a row: the links (when there are any), then the
// images (when there are any); empty when the row has no such line.
QList<AttachmentCount> attachmentCounts(const AppNotification &notification);

// The images the detail dialog shows: the first two.
QStringList shownImages(const AppNotification &notification);

// The detail dialog's limits for a window of this size, in whole logical pixels.
struct DetailSizing {
    qreal maxContentWidth = 0;
    qreal maxContentHeight = 0;
    int imageSide = 0;

    bool operator==(const DetailSizing &) const = default;
};
DetailSizing detailSizing(const QSizeF &window);

} // namespace quillane::notifications
