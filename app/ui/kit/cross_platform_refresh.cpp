/*
 * Wraps a list widget with a transparent overlay and turns mouse drags inside the list into a pull
 * that starts a refresh. The event filter watches the scroll area's viewport and every widget
 * under it, including ones added later. Once a drag is decided to run along the list, it feeds
 * dragStart, dragUpdate and dragEnd. Those change _isDragging, _pullDistance and _isRefreshing,
 * which the rect getters read. redraw then moves the spinner and repaints the overlay, which draws
 * the badges from those same getters.
 */
#include "ui/kit/cross_platform_refresh.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/progress_circle.h"
#include "ui/kit/ui_tasks.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace quillane::ui {
namespace {

constexpr qreal badgeRadius = 12;
constexpr qreal badgePadding = 8;
constexpr qreal pullIconSize = 24;
constexpr qreal spinnerSize = 40;
constexpr qreal spinnerTop = 16;

void paintBadge(QPainter &painter, const QRectF &badge)
{
    // Shadow: black at 10 %, 2 down, blur 8 (layered outlines).
    painter.setPen(Qt::NoPen);
    for (int i = 4; i >= 1; --i) {
        QColor shade(0, 0, 0);
        // Inner rings are darker and outer ones fainter: i=1 gives alpha 0.05, i=4 gives 0.0125.
        // The rings overlap, so the shade builds up towards the badge's edge.
        shade.setAlphaF(0.1 / 4 * (5 - i) / 2.0);
        painter.setBrush(shade);
        // Each ring grows the badge by i on every side and its radius by i, so the corners stay
        // concentric.
        painter.drawRoundedRect(badge.translated(0, 2).adjusted(-i, -i, i, i), badgeRadius + i, badgeRadius + i);
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(badge, badgeRadius, badgeRadius);
}

} // namespace

// Draws the badges over the child; lets every mouse event through.
class CrossPlatformRefresh::Overlay : public QWidget {
public:
    explicit Overlay(CrossPlatformRefresh *owner)
        : QWidget(owner)
        , _owner(owner)
    {
        // Mouse events pass through the overlay to the list beneath, so the overlay never takes a
        // press from it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF pull = _owner->pullIndicatorRect();
        if (!pull.isEmpty()) {
            paintBadge(painter, pull);
            const QRectF icon = pull.adjusted(badgePadding, badgePadding, -badgePadding, -badgePadding);
            painter.save();
            painter.translate(icon.center());
            // The turn is in radians but QPainter::rotate takes degrees. Translating to the centre
            // and back makes the icon turn about its own middle.
            painter.rotate(qRadiansToDegrees(_owner->pullIndicatorRotation()));
            painter.translate(-icon.center());
            MaterialIcons::paint(painter, icon, QStringLiteral("refresh"), theme().info);
            painter.restore();
        }
        const QRectF spinner = _owner->spinnerRect();
        if (!spinner.isEmpty())
            paintBadge(painter, spinner);
    }

private:
    CrossPlatformRefresh *_owner;
};

CrossPlatformRefresh::CrossPlatformRefresh(
    QWidget *child, Refresh onRefresh, QAbstractScrollArea *scrollArea, QWidget *parent)
    : QWidget(parent)
    , _child(child)
    , _onRefresh(std::move(onRefresh))
    , _scrollArea(scrollArea)
    , _overlay(new Overlay(this))
    , _spinner(new ProgressCircle(int(spinnerSize), 2, theme().info, _overlay))
{
    if (child)
        child->setParent(this);
    // Raised above the child, which was reparented just before, so the badges are drawn over the
    // list.
    _overlay->raise();
    _spinner->hide();
    if (scrollArea)
        watch(scrollArea->viewport());
}

void CrossPlatformRefresh::watch(QObject *object)
{
    // The list's rows may take the press for gestures of their own (a tap, a
    // sideways swipe); the drag is read from every widget inside the list.
    object->installEventFilter(this);
    for (QWidget *inner : object->findChildren<QWidget *>())
        inner->installEventFilter(this);
}

bool CrossPlatformRefresh::isInsideList(QObject *object) const
{
    const QWidget *viewport = _scrollArea ? _scrollArea->viewport() : nullptr;
    if (!viewport || !object->isWidgetType())
        return false;
    // Only the viewport and its descendants count. A non-widget object returns false before the
    // static_cast is reached.
    return object == viewport || viewport->isAncestorOf(static_cast<QWidget *>(object));
}

QRectF CrossPlatformRefresh::pullIndicatorRect() const
{
    if (!_isDragging || _pullDistance <= 0 || _isRefreshing)
        return QRectF();
    const qreal side = pullIconSize + 2 * badgePadding;
    // The side is 24 + 2·8 = 40. The top is the pull less 30, so at a pull of 10 the badge starts
    // at -20 and shows only its lower part.
    return QRectF((width() - side) / 2.0, _pullDistance - 30, side, side);
}

qreal CrossPlatformRefresh::pullIndicatorRotation() const
{
    // Half a turn at the threshold: a pull of 40 gives π/2 (90°), and a pull of 80 gives π (180°).
    return _pullDistance / threshold * 3.14159;
}

QRectF CrossPlatformRefresh::spinnerRect() const
{
    if (!_isRefreshing)
        return QRectF();
    const qreal side = spinnerSize + 2 * badgePadding;
    return QRectF((width() - side) / 2.0, spinnerTop, side, side);
}

void CrossPlatformRefresh::redraw()
{
    const QRectF spinner = spinnerRect();
    _spinner->setVisible(!spinner.isEmpty());
    if (!spinner.isEmpty())
        _spinner->move(int(spinner.x() + badgePadding), int(spinner.y() + badgePadding));
    _overlay->update();
}

QCoro::Task<> CrossPlatformRefresh::handleRefresh()
{
    if (_isRefreshing)
        co_return;
    // The widget may be destroyed while the refresh is awaited, so state is reset afterwards only
    // if it still exists.
    QPointer<CrossPlatformRefresh> self(this);
    _isRefreshing = true;
    redraw();
    std::exception_ptr error;
    try {
        co_await _onRefresh();
    } catch (...) {
        // The error is kept rather than left to propagate, so that _isRefreshing is cleared and
        // the spinner hidden before the error is thrown again.
        error = std::current_exception();
    }
    if (self) {
        self->_isRefreshing = false;
        self->redraw();
    }
    if (error)
        std::rethrow_exception(error);
}

void CrossPlatformRefresh::dragStart()
{
    _isDragging = true;
}

void CrossPlatformRefresh::dragUpdate(qreal dy)
{
    // Only a list scrolled to its top accepts a pull. Upward or zero moves never shrink the pull,
    // and a repeated sighting of one move gives dy 0, which is ignored.
    if (!_scrollArea || _scrollArea->verticalScrollBar()->value() > 0 || dy <= 0 || _isRefreshing)
        return;
    // Clamped to [0, 80]. For example, a pull of 70 plus dy 15 gives 80, which starts the refresh.
    _pullDistance = qBound<qreal>(0, _pullDistance + dy, threshold);
    redraw();
    if (_pullDistance >= threshold) {
        startDetached(handleRefresh());
        // The pull badge is cleared at once; _isRefreshing then keeps later updates out until the
        // refresh ends.
        _pullDistance = 0;
        redraw();
    }
}

void CrossPlatformRefresh::dragEnd()
{
    _isDragging = false;
    _pullDistance = 0;
    redraw();
}

bool CrossPlatformRefresh::eventFilter(QObject *watched, QEvent *event)
{
    if (!isInsideList(watched))
        return QWidget::eventFilter(watched, event);
    // A press is seen by the widget under the pointer and, when that one lets
    // it through, by each parent up to the viewport: positions are taken on
    // the screen, so a second sight of the same move adds nothing.
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (QObject *child = static_cast<QChildEvent *>(event)->child(); child->isWidgetType())
            watch(child);
        break;
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            _pressed = true;
            _axis = DragAxis::undecided;
            _pressPos = _lastPos = mouse->globalPosition();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!_pressed || !(mouse->buttons() & Qt::LeftButton))
            break;
        const QPointF at = mouse->globalPosition();
        if (_axis == DragAxis::undecided) {
            // Decided once: a drag along the list is a pull, one that went
            // sideways first belongs to the row beneath for good.
            _axis = dragAxisOf(at - _pressPos);
            if (_axis != DragAxis::along)
                break;
            dragStart();
            // The first step is measured from the press point. A press at y 100 decided at y 110
            // gives dy 10, so the move before the decision still counts.
            _lastPos = _pressPos;
        }
        if (_axis != DragAxis::along)
            break;
        const qreal dy = at.y() - _lastPos.y();
        _lastPos = at;
        dragUpdate(dy);
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::Hide:
        if (event->type() == QEvent::MouseButtonRelease
            && static_cast<QMouseEvent *>(event)->button() != Qt::LeftButton)
            break;
        // Only hiding the viewport itself ends the gesture, so a drag does not stay stuck when the
        // list disappears; hidden rows are ignored. The viewport exists here because isInsideList
        // passed.
        if (event->type() == QEvent::Hide && watched != _scrollArea->viewport())
            break;
        _pressed = false;
        _axis = DragAxis::undecided;
        if (_isDragging)
            dragEnd();
        break;
    default:
        break;
    }
    // Events are never consumed, so the rows still get every press and move.
    return QWidget::eventFilter(watched, event);
}

void CrossPlatformRefresh::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_child)
        _child->setGeometry(rect());
    _overlay->setGeometry(rect());
    // The badges' x depends on the width, so they are re-centred after each resize.
    redraw();
}

} // namespace quillane::ui
