#include "ui/kit/modal_overlay.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/rounded_surface.h"
#include "ui/kit/shadow_cache.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

namespace quillane {

namespace {

constexpr qreal barrierOpacity = 0.54;
constexpr int elevationBlur = 16; // elevation 8: a soft shadow twice as wide
constexpr qreal elevationOffset = 4;
constexpr int minimumContentWidth = 320;
constexpr int partSpacing = 16; // between the header, the content and the footer

// The height a part takes at this width, as it will be drawn.
int heightAt(const QWidget *part, int width)
{
    if (part->hasHeightForWidth())
        return qMax(part->heightForWidth(width), part->minimumSizeHint().height());
    return part->sizeHint().expandedTo(part->minimumSizeHint()).expandedTo(part->minimumSize()).height();
}

// The least height a part can be given at this width without cutting it: one
// whose height follows its width takes all of it.
int leastHeightAt(const QWidget *part, int width)
{
    if (part->hasHeightForWidth())
        return heightAt(part, width);
    return part->minimumSizeHint().expandedTo(part->minimumSize()).height();
}

int widthWanted(QWidget *part)
{
    // Sizes as they will be drawn: fonts and styles applied, the layout settled.
    part->ensurePolished();
    if (QLayout *layout = part->layout())
        layout->activate();
    return part->sizeHint().expandedTo(part->minimumSizeHint()).expandedTo(part->minimumSize()).width();
}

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
    // The panel's size is worked out for it: it takes the height the header
    // and the footer leave, however small its own least height would be.
    scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Ignored);
    _scroll = scroll;
    auto *layout = new QVBoxLayout(_panel);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(partSpacing);
    layout->addWidget(scroll, 1);
}

void ModalOverlay::setContent(QWidget *content, const PinnedParts &pinned)
{
    _content = content;
    _header = pinned.header;
    _footer = pinned.footer;
    _corner = pinned.corner;
    static_cast<QScrollArea *>(_scroll)->setWidget(content);
    // setWidget turns the background filling on, which would cover the
    // panel's colour with the window's.
    content->setAutoFillBackground(false);
    auto *layout = static_cast<QVBoxLayout *>(_panel->layout());
    if (_header)
        layout->insertWidget(0, _header);
    if (_footer)
        layout->addWidget(_footer);
    if (_corner) {
        // Moved within the window once the content is in it: its place in the
        // Tab order, among the content's own controls, stays.
        _corner->setParent(_panel);
        _corner->show();
    }
    // Its size follows what it shows (within the limits), in the place it has.
    for (QWidget *part : { content, _header.data(), _footer.data(), _panel }) {
        if (part)
            part->installEventFilter(this);
    }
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
    // As large as the parts need, within the limits fixed when the overlay opened.
    const int maxWidth = qMax(0, qMin(_maximumContentSize.width(), width() - 2 * padding));
    const auto bounded = [maxWidth](int wanted) { return qMin(qMax(wanted, minimumContentWidth), maxWidth); };
    int pinnedWidth = 0;
    for (QWidget *part : { _header.data(), _footer.data() }) {
        if (part)
            pinnedWidth = qMax(pinnedWidth, widthWanted(part));
    }
    const int contentWidth = widthWanted(_content);
    int panelWidth = bounded(qMax(contentWidth, pinnedWidth));
    // The header and the footer first: the content has the room they leave.
    int pinnedHeight = 0;
    for (QWidget *part : { _header.data(), _footer.data() }) {
        if (part)
            pinnedHeight += heightAt(part, panelWidth) + partSpacing;
    }
    const int room = qMax(0, _maximumContentSize.height() - pinnedHeight);
    const int contentHeight = qMin(heightAt(_content, panelWidth), room);
    auto *scroll = static_cast<QScrollArea *>(_scroll);
    // Content that fits never shows a scroll bar (whose room would squeeze it).
    const bool scrolls = leastHeightAt(_content, panelWidth) > room;
    scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    int bar = 0;
    if (scrolls) {
        bar = scroll->verticalScrollBar()->sizeHint().width();
        panelWidth = bounded(qMax(contentWidth + bar, pinnedWidth));
    }
    // Never wider than its room, whatever its parts ask for: its controls stay in view.
    _content->setMaximumWidth(qMax(0, panelWidth - bar));
    for (QWidget *part : { _header.data(), _footer.data() }) {
        if (part)
            part->setMaximumWidth(panelWidth);
    }
    const QMargins frame = scroll->contentsMargins();
    const QSize panelSize = QSize(panelWidth, pinnedHeight + contentHeight)
        + QSize(frame.left() + frame.right(), frame.top() + frame.bottom()) + QSize(2 * padding, 2 * padding);
    if (!_placed) {
        _placed = true;
        _placedTop = (height() - panelSize.height()) / 2;
        _placedCentreX = width() / 2;
    }
    QRect panel(QPoint(_placedCentreX - panelSize.width() / 2, _placedTop), panelSize);
    // Inside the window, as far as it fits.
    panel.moveLeft(qMax(0, qMin(panel.left(), width() - panel.width())));
    panel.moveTop(qMax(0, qMin(panel.top(), height() - panel.height())));
    _panel->setGeometry(panel);
    if (_corner) {
        // At the top-right of the content's room, left of a scroll bar.
        _corner->move(padding + frame.left() + panelWidth - bar - _corner->width(), padding + frame.top());
        _corner->raise();
    }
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

bool ModalOverlay::continuesOpeningClicks(const QMouseEvent *event) const
{
    const QStyleHints *hints = QGuiApplication::styleHints();
    const bool near = QLineF(event->globalPosition(), _openingClicks.at).length() <= hints->startDragDistance();
    const bool soon = event->timestamp() - _openingClicks.lastRelease <= quint64(hints->mouseDoubleClickInterval());
    return near && soon;
}

bool ModalOverlay::swallowsOpeningGesture(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        break;
    default:
        return false;
    }
    OpeningClicks &series = _openingClicks;
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (!holds(watched))
            return false;
        if (series.active && !series.held) {
            series.held = continuesOpeningClicks(mouse);
            series.active = series.held;
        }
        if (series.held)
            return true;
        _pressedInside = true;
        return false;
    case QEvent::MouseButtonDblClick:
        if (!holds(watched))
            return false;
        if (series.active) {
            series.held = true;
            return true;
        }
        // A double-click always follows a press of its own: when that press
        // was not seen here, it fell on what opened the overlay.
        if (_pressedInside)
            return false;
        series = { true, true, mouse->globalPosition(), 0 };
        return true;
    case QEvent::MouseMove:
        if (!series.active || !holds(watched))
            return false;
        if (series.held)
            return true;
        // Moved away: the next press is a click of its own.
        if (QLineF(mouse->globalPosition(), series.at).length() > QGuiApplication::styleHints()->startDragDistance())
            series.active = false;
        return false;
    case QEvent::MouseButtonRelease:
        if (!series.held || !holds(watched))
            return false;
        if (mouse->buttons() == Qt::NoButton) {
            series.held = false;
            series.lastRelease = mouse->timestamp();
        }
        return true;
    default:
        return false;
    }
}

bool ModalOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Resize) {
        _placed = false; // centred anew in the window's new size
        layoutPanel();
    }
    const bool part = watched == _content || watched == _header || watched == _footer || watched == _panel;
    if (part && event->type() == QEvent::LayoutRequest && !_relayoutPending) {
        _relayoutPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                _relayoutPending = false;
                layoutPanel();
            },
            Qt::QueuedConnection);
    }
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
