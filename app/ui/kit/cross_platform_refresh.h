#pragma once

#include "ui/kit/drag_axis.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

namespace quillane::ui {

class ProgressCircle;

// Drag-to-refresh around a scrollable list: a press-and-drag downwards of 80
// pixels while the list is at its top starts onRefresh (during the drag, as
// soon as the pull reaches 80); a drag that set off sideways (a row's swipe)
// stays out of it to its end (see DragAxis). A pull badge with a turning refresh icon
// follows the drag; a spinner badge shows while the refresh runs. One refresh
// at a time; an error of the refresh goes to the uncaught-error handler.
//
//   auto *wrapper = new CrossPlatformRefresh(listView, [this] { return reload(); }, listView);
class CrossPlatformRefresh : public QWidget {
    Q_OBJECT
public:
    using Refresh = std::function<QCoro::Task<>()>;
    static constexpr qreal threshold = 80;

    // child fills the wrapper; scrollArea is the list whose offset the drag
    // rule reads (usually child itself; null: drags do nothing).
    CrossPlatformRefresh(QWidget *child, Refresh onRefresh, QAbstractScrollArea *scrollArea, QWidget *parent = nullptr);

    bool isRefreshing() const { return _isRefreshing; }
    bool isDragging() const { return _isDragging; }
    qreal pullDistance() const { return _pullDistance; }

    // The pull badge's rectangle and the icon's turn in radians; an empty rect when not drawn.
    QRectF pullIndicatorRect() const;
    qreal pullIndicatorRotation() const;
    // The spinner badge's rectangle; empty when no refresh runs.
    QRectF spinnerRect() const;

    // Runs the refresh unless one runs; fails with the refresh's error.
    QCoro::Task<> handleRefresh();

    // The drag, as the gesture reports it (also driven by tests).
    void dragStart();
    void dragUpdate(qreal dy);
    void dragEnd();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    class Overlay;
    void redraw();
    void watch(QObject *object);
    bool isInsideList(QObject *object) const;

    QWidget *_child;
    Refresh _onRefresh;
    QPointer<QAbstractScrollArea> _scrollArea;
    Overlay *_overlay;
    ProgressCircle *_spinner;
    bool _isRefreshing = false;
    qreal _pullDistance = 0;
    bool _isDragging = false;
    // The mouse gesture: a drag that went sideways first is never a pull.
    bool _pressed = false;
    DragAxis _axis = DragAxis::undecided;
    QPointF _pressPos;
    QPointF _lastPos;
};

} // namespace quillane::ui
