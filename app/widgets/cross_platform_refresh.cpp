/*
 * Wraps a child widget with pull-to-refresh. The viewport of the given scroll area is watched
 * through an event filter, and a downward left-button drag made while the list is scrolled to the
 * top becomes a pull distance; once that reaches `threshold`, the async refresh callback starts. A
 * transparent overlay sits over the child. It paints a white badge with a refresh icon, turning
 * with the pull, while dragging, and a badge under a progress circle while refreshing. Which of
 * the two shows follows from the shared flags `_isDragging`, `_pullDistance` and `_isRefreshing`
 * through the rect methods. redraw() must run after every change of those flags.
 */
#include "cross_platform_refresh.h"

#include "material_icons.h"
#include "progress_circle.h"
#include "ui_tasks.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace quillane::ui {
namespace {

const QColor blue(0x2196F3);
constexpr qreal badgeRadius = 12;
constexpr qreal badgePadding = 8;
constexpr qreal pullIconSize = 24;
constexpr qreal spinnerSize = 40;
constexpr qreal spinnerTop = 16;

// Draws four outlines, widest first, each 2 lower and one step larger, under a white rounded
// badge. Their alpha rises from 0.0125 on the outermost (i = 4) to 0.05 on the innermost (i = 1),
// and where they overlap it adds up into a soft shadow.
void paintBadge(QPainter &painter, const QRectF &badge)
{
    // Shadow: black at 10 %, 2 down, blur 8 (layered outlines).
    painter.setPen(Qt::NoPen);
    for (int i = 4; i >= 1; --i) {
        QColor shade(0, 0, 0);
        shade.setAlphaF(0.1 / 4 * (5 - i) / 2.0);
        painter.setBrush(shade);
        painter.drawRoundedRect(badge.translated(0, 2).adjusted(-i, -i, i, i), badgeRadius + i, badgeRadius + i);
    }
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(badge, badgeRadius, badgeRadius);
}

} // namespace

// Draws the badges over the child; lets every mouse event through.
class CrossPlatformRefresh::Overlay : public QWidget {
public:
    // Mouse transparency lets every press and move reach the child and the viewport filter. The
    // badges are painted but never take input.
    explicit Overlay(CrossPlatformRefresh *owner)
        : QWidget(owner)
        , _owner(owner)
    {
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
            // The icon takes the badge less its padding: a 40 × 40 badge gives a 24 × 24 icon. The
            // rotation is applied about the icon's centre so that it spins in place.
            const QRectF icon = pull.adjusted(badgePadding, badgePadding, -badgePadding, -badgePadding);
            painter.save();
            painter.translate(icon.center());
            painter.rotate(qRadiansToDegrees(_owner->pullIndicatorRotation()));
            painter.translate(-icon.center());
            MaterialIcons::paint(painter, icon, QStringLiteral("refresh"), blue);
            painter.restore();
        }
        const QRectF spinner = _owner->spinnerRect();
        if (!spinner.isEmpty())
            paintBadge(painter, spinner);
    }

private:
    CrossPlatformRefresh *_owner;
};

// The child is reparented so that resizeEvent can stretch it over the whole widget. The overlay is
// raised above it. The filter sits on the viewport, because the viewport is what receives the
// scroll area's mouse events.
CrossPlatformRefresh::CrossPlatformRefresh(
    QWidget *child, Refresh onRefresh, QAbstractScrollArea *scrollArea, QWidget *parent)
    : QWidget(parent)
    , _child(child)
    , _onRefresh(std::move(onRefresh))
    , _scrollArea(scrollArea)
    , _overlay(new Overlay(this))
    , _spinner(new ProgressCircle(int(spinnerSize), 2, blue, _overlay))
{
    if (child)
        child->setParent(this);
    _overlay->raise();
    _spinner->hide();
    if (scrollArea)
        scrollArea->viewport()->installEventFilter(this);
}

// Empty unless a drag is under way with some pull and no refresh running. The 40 × 40 badge
// follows the finger: its top is the pull less 30, so a pull of 50 puts it at y = 20 and a small
// pull leaves it partly above the widget.
QRectF CrossPlatformRefresh::pullIndicatorRect() const
{
    if (!_isDragging || _pullDistance <= 0 || _isRefreshing)
        return QRectF();
    const qreal side = pullIconSize + 2 * badgePadding;
    return QRectF((width() - side) / 2.0, _pullDistance - 30, side, side);
}

// Half a turn (about π radians) when the pull reaches `threshold`, proportionally less before it.
qreal CrossPlatformRefresh::pullIndicatorRotation() const
{
    return _pullDistance / threshold * 3.14159;
}

// While refreshing, a 56 × 56 badge is centred horizontally at y = 16. The spinner widget itself
// is placed 8 inside it, at y = 24.
QRectF CrossPlatformRefresh::spinnerRect() const
{
    if (!_isRefreshing)
        return QRectF();
    const qreal side = spinnerSize + 2 * badgePadding;
    return QRectF((width() - side) / 2.0, spinnerTop, side, side);
}

// Keeps the spinner widget in step with spinnerRect and repaints the overlay. Every state change
// goes through here.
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
    // A second pull during a refresh does nothing.
    if (_isRefreshing)
        co_return;
    // The callback may destroy this widget while it is suspended, so after the await the state is
    // reset only through a guarded pointer.
    QPointer<CrossPlatformRefresh> self(this);
    _isRefreshing = true;
    redraw();
    std::exception_ptr error;
    try {
        co_await _onRefresh();
    } catch (...) {
        error = std::current_exception();
    }
    if (self) {
        self->_isRefreshing = false;
        self->redraw();
    }
    // The error is rethrown only after the spinner is hidden, so a failing callback still ends the
    // refresh view.
    if (error)
        std::rethrow_exception(error);
}

void CrossPlatformRefresh::dragStart()
{
    _isDragging = true;
}

void CrossPlatformRefresh::dragUpdate(qreal dy)
{
    // The pull only grows: a move up, a list scrolled away from the top, no scroll area or a
    // running refresh leave it as it is. Each step is clamped to [0, threshold].
    if (!_scrollArea || _scrollArea->verticalScrollBar()->value() > 0 || dy <= 0 || _isRefreshing)
        return;
    _pullDistance = qBound<qreal>(0, _pullDistance + dy, threshold);
    redraw();
    // Reaching the threshold starts the refresh without awaiting it. The pull is then zeroed, so
    // the badge gives way to the spinner while the finger is still down.
    if (_pullDistance >= threshold) {
        startDetached(handleRefresh());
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
    if (!_scrollArea || watched != _scrollArea->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            _pressed = true;
            _pressY = _lastY = mouse->position().y();
        }
        break;
    }
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (!_pressed || !(mouse->buttons() & Qt::LeftButton))
            break;
        const qreal y = mouse->position().y();
        // Until the pointer has moved the system drag distance from the press, moves are ignored.
        // _lastY is then set back to the press point, so the first step counts the whole way moved
        // since the press.
        if (!_isDragging) {
            // A vertical drag begins once the pointer has left the press by the drag distance.
            if (qAbs(y - _pressY) < QApplication::startDragDistance())
                break;
            dragStart();
            _lastY = _pressY;
        }
        const qreal dy = y - _lastY;
        _lastY = y;
        dragUpdate(dy);
        break;
    }
    // Hiding the viewport ends a drag just as a release does, so no badge is left behind.
    case QEvent::MouseButtonRelease:
    case QEvent::Hide:
        _pressed = false;
        if (_isDragging)
            dragEnd();
        break;
    default:
        break;
    }
    // Events are only observed and are always passed on, so the scroll area still scrolls and
    // clicks normally.
    return QWidget::eventFilter(watched, event);
}

void CrossPlatformRefresh::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (_child)
        _child->setGeometry(rect());
    _overlay->setGeometry(rect());
    redraw();
}

} // namespace quillane::ui
