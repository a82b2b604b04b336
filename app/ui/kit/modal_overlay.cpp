#include "ui/kit/modal_overlay.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/rounded_surface.h"
#include "ui/kit/shadow_cache.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillane {

namespace {

constexpr qreal barrierOpacity = 0.54;
constexpr int elevationBlur = 16; // elevation 8: a soft shadow twice as wide
constexpr qreal elevationOffset = 4;
constexpr int minimumContentWidth = 320;

} // namespace

ModalOverlay *ModalOverlay::current(QWidget *widget)
{
    if (!widget)
        return nullptr;
    const auto overlays = widget->window()->findChildren<ModalOverlay *>(Qt::FindDirectChildrenOnly);
    for (ModalOverlay *overlay : overlays) {
        if (!overlay->_closing)
            return overlay;
    }
    return nullptr;
}

void ModalOverlay::dismissAll(QWidget *widget)
{
    if (!widget)
        return;
    QList<QPointer<ModalOverlay>> open;
    for (ModalOverlay *overlay : widget->window()->findChildren<ModalOverlay *>(Qt::FindDirectChildrenOnly))
        open.prepend(overlay);
    // Newest first: each hands the focus back to the one beneath it.
    for (const QPointer<ModalOverlay> &overlay : std::as_const(open)) {
        if (overlay)
            overlay->dismiss();
    }
}

ModalOverlay::ModalOverlay(QWidget *anchor, QSize maximumContentSize)
    : QWidget(anchor->window())
    , _window(anchor->window())
    , _opener(QApplication::focusWidget())
    // The rounded surface in the dialog colour that holds the content.
    , _panel(new RoundedSurface(
          cornerRadius, [] { return ui::ThemeController::instance().current().dialogBackground; }, this))
    , _maximumContentSize(maximumContentSize)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // It holds the focus when its content takes none, but is no Tab stop.
    setFocusPolicy(Qt::ClickFocus);
    setGeometry(_window->rect());
    _window->installEventFilter(this);
    // Sees every mouse event before the widget it is for, to keep the rest of
    // an opening double-click from the content.
    qApp->installEventFilter(this);

    auto *scroll = new QScrollArea(_panel);
    scroll->setObjectName(QStringLiteral("modalScroll"));
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the content's controls
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    _scroll = scroll;
    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->addWidget(scroll);
}

void ModalOverlay::setContent(QWidget *content)
{
    _content = content;
    static_cast<QScrollArea *>(_scroll)->setWidget(content);
    // setWidget turns the background filling on, which would cover the
    // panel's colour with the window's.
    content->setAutoFillBackground(false);
    layoutPanel();
    show();
    raise();
    content->setFocus(Qt::PopupFocusReason);
    if (!content->hasFocus())
        setFocus(Qt::PopupFocusReason);
}

QRect ModalOverlay::panelGeometry() const
{
    return _panel->geometry();
}

void ModalOverlay::layoutPanel()
{
    if (!_window || !_content)
        return;
    setGeometry(_window->rect());
    // As large as the content needs, within the limits fixed when the overlay opened.
    const int maxWidth = qMax(0, qMin(_maximumContentSize.width(), width() - 2 * padding));
    // Sizes as they will be drawn: fonts and styles applied, the layout settled.
    _content->ensurePolished();
    if (QLayout *layout = _content->layout())
        layout->activate();
    QSize wanted = _content->sizeHint().expandedTo(_content->minimumSizeHint()).expandedTo(_content->minimumSize());
    // Wrapped texts ask for little width: give the content a comfortable one.
    wanted.setWidth(qMin(qMax(wanted.width(), minimumContentWidth), maxWidth));
    if (_content->hasHeightForWidth())
        wanted.setHeight(qMax(_content->heightForWidth(wanted.width()), _content->minimumSizeHint().height()));
    const int maxHeight = _maximumContentSize.height();
    // Content that fits never shows a scroll bar (whose room would squeeze it).
    static_cast<QScrollArea *>(_scroll)->setVerticalScrollBarPolicy(
        wanted.height() > maxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    if (wanted.height() > maxHeight) {
        const int bar = static_cast<QScrollArea *>(_scroll)->verticalScrollBar()->sizeHint().width();
        wanted.setHeight(maxHeight);
        wanted.setWidth(qMin(maxWidth, wanted.width() + bar));
    }
    QScrollArea *scroll = static_cast<QScrollArea *>(_scroll);
    const QMargins frame = scroll->contentsMargins();
    wanted += QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
    const QSize panelSize = wanted + QSize(2 * padding, 2 * padding);
    _panel->setGeometry(
        QRect(QPoint((width() - panelSize.width()) / 2, (height() - panelSize.height()) / 2), panelSize));
    update();
}

void ModalOverlay::dismiss()
{
    if (_closing)
        return;
    Q_EMIT dismissed();
    finish();
}

void ModalOverlay::finish()
{
    if (_closing)
        return;
    _closing = true;
    if (_window)
        _window->removeEventFilter(this);
    qApp->removeEventFilter(this);
    Q_EMIT closed();
    close();
    restoreFocus();
}

void ModalOverlay::restoreFocus()
{
    QWidget *opener = _opener;
    if (!opener || !opener->isVisible() || !opener->isEnabled())
        return;
    // An overlay that is still open keeps the focus, unless the opener lies inside it.
    if (ModalOverlay *open = current(opener); open && !open->isAncestorOf(opener))
        return;
    opener->setFocus(Qt::PopupFocusReason);
}

bool ModalOverlay::holds(QObject *watched) const
{
    auto *widget = qobject_cast<QWidget *>(watched);
    return widget && (widget == this || isAncestorOf(widget));
}

bool ModalOverlay::swallowsOpeningGesture(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (holds(watched))
            _pressedInside = true;
        return false;
    case QEvent::MouseButtonDblClick:
        // A double-click always follows a press of its own: when that press
        // was not seen here, it fell on what opened the overlay.
        if (_pressedInside || !holds(watched))
            return false;
        _swallowing = true;
        return true;
    case QEvent::MouseMove:
        return _swallowing && holds(watched);
    case QEvent::MouseButtonRelease:
        if (!_swallowing || !holds(watched))
            return false;
        if (static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
            _swallowing = false;
        return true;
    default:
        return false;
    }
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize)
        layoutPanel();
    if (swallowsOpeningGesture(watched, event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void ModalOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgbF(0, 0, 0, barrierOpacity));
    ShadowCache::paint(
        painter, QRectF(_panel->geometry()), cornerRadius, elevationBlur, QColor(0, 0, 0, 70), elevationOffset);
}

void ModalOverlay::mousePressEvent(QMouseEvent *event)
{
    // The panel takes its own clicks; whatever reaches the overlay fell on the barrier.
    if (!_panel->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ModalOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    // Keys stay inside the overlay, as in any modal dialog.
    event->accept();
}

bool ModalOverlay::focusNextPrevChild(bool next)
{
    // Focus moves only among the overlay's own controls, never to the screen beneath.
    QWidget *start = QApplication::focusWidget();
    QWidget *candidate = start ? (next ? start->nextInFocusChain() : start->previousInFocusChain()) : nullptr;
    while (candidate && candidate != start) {
        if (isAncestorOf(candidate) && candidate->isVisible() && candidate->isEnabled()
            && (candidate->focusPolicy() & Qt::TabFocus)) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
        candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain();
    }
    return true;
}

} // namespace quillane
