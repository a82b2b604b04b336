#pragma once

#include "models/notification.h"
#include "ui/kit/drag_axis.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace quillane::ui {

// One row of the notifications list: a card with the category's circle and
// badge, the title, up to two lines of message, the link and image counts
// and the short time. It takes the keyboard focus (Tab, or a click) and shows
// it with a ring, and the pointer over it or a press on it with a wash. A tap,
// or Return or Select while it has the focus, reports tapped(); a swipe from
// the end side
// towards the start side (right to left in a left-to-right layout) past
// dismissThreshold of the row's width shows a red ground with a bin at the
// end side, takes the row away and reports swiped(). A swipe the other way
// does nothing, and so does a drag that set off along the list (see DragAxis).
class NotificationRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal dismissThreshold = 0.4;

    NotificationRow(AppNotification notification, QString time, QWidget *parent = nullptr);

    const AppNotification &notification() const { return _notification; }
    void setTime(const QString &time);
    QString timeText() const;
    // The attachment line ("link" / "image" counts) as shown; empty when absent.
    QString attachmentText() const;
    bool hasAttachmentLine() const;
    // The card's shift during a swipe (negative: towards the start in a
    // left-to-right layout).
    qreal swipeOffset() const { return _offset; }
    // Puts the row back after a dismissal that did not go through.
    void restore();
    // A press on it is held.
    bool isPressed() const { return _pressed; }

    QSize sizeHint() const override;

Q_SIGNALS:
    void tapped();
    void swiped();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // The sign of a swipe that dismisses: -1 left-to-right, +1 right-to-left.
    qreal dismissDirection() const;
    void setOffset(qreal offset);
    void placeCard();

    AppNotification _notification;
    QWidget *_card;
    QLabel *_title;
    QLabel *_badge;
    QLabel *_message;
    QWidget *_attachments;
    QLabel *_attachmentText;
    QLabel *_time;
    qreal _offset = 0;
    bool _pressed = false;
    // Decided once per drag: sideways swipes the card, along the list is the list's.
    DragAxis _axis = DragAxis::undecided;
    QPointF _pressPos;
    QPointer<QVariantAnimation> _settle;
};

} // namespace quillane::ui
