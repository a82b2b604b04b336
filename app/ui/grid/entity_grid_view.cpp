/*
 * Lays out a virtual grid of entity cards below a header widget inside a scroll area, paints only
 * the cards in view through the item delegate, and turns pointer and key input into current-card
 * moves and cardActivated. All positions come from layoutWidth and the header height that
 * measureHeader caches. updateGeometries sets the scroll range from that layout and places the
 * header and placeholder children. A press is tracked in _pressed, _pressedOnBody and _dragged
 * from mousePressEvent through mouseMoveEvent to mouseReleaseEvent. The current card survives a
 * model reset through rememberFocus and restoreFocus, and _autofocusPending waits until
 * applyAutofocus finds a shown, non-empty grid with no open dialog.
 */
#include "ui/grid/entity_grid_view.h"

#include "rules/entity_card_rules.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/kit/modal_overlay.h"
#include "ui/kit/pulse_clock.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <cmath>

namespace quillane {

EntityGridView::EntityGridView(QWidget *parent)
    : QAbstractItemView(parent)
{
    setObjectName(QStringLiteral("entityGrid"));
    // The bar is always on; layoutWidth adds its width back, so the columns are the same whether
    // or not content overflows.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(NoSelection);
    setEditTriggers(NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(40);
    // Each tick of the shared pulse clock repaints only the pulsing icons in view (onPulseTick).
    connect(&PulseClock::shared(), &PulseClock::tick, this, &EntityGridView::onPulseTick);
}

void EntityGridView::setModel(QAbstractItemModel *model)
{
    if (this->model()) {
        // Drops every connection from the old model to this view, the reset and layout handlers
        // below among them, so none of them fires twice when a model is set again.
        disconnect(this->model(), nullptr, this, nullptr);
    }
    QAbstractItemView::setModel(model);
    if (!model)
        return;
    // A reset replaces every row, so the current card is saved by id beforehand and looked up
    // again afterwards.
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &EntityGridView::rememberFocus);
    connect(model, &QAbstractItemModel::modelReset, this, &EntityGridView::restoreFocus);
    // A layout change keeps the same entities in a new order: the scroll range is recomputed and
    // every card is repainted.
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    updateGeometries();
}

void EntityGridView::setHeader(QWidget *header)
{
    // The view owns its header, so the one it replaces is deleted.
    if (_header)
        _header->deleteLater();
    _header = header;
    if (header) {
        // As a child of the viewport the header scrolls with the painted cards; the filter relays
        // out the grid on the header's layout requests.
        header->setParent(viewport());
        header->installEventFilter(this);
        header->show();
    }
    updateGeometries();
}

void EntityGridView::setPlaceholder(QWidget *placeholder)
{
    if (_placeholder == placeholder)
        return;
    // The placeholder is only hidden, not deleted: the view does not own it.
    if (_placeholder)
        _placeholder->hide();
    // The cards come back in place of the placeholder: the first one takes the focus.
    if (_placeholder && !placeholder)
        _autofocusPending = true;
    _placeholder = placeholder;
    if (placeholder) {
        placeholder->setParent(viewport());
        placeholder->show();
    }
    updateGeometries();
    viewport()->update();
    applyAutofocus();
}

void EntityGridView::requestAutofocus()
{
    _autofocusPending = true;
    applyAutofocus();
}

void EntityGridView::applyAutofocus()
{
    // While any condition fails, the flag stays set, so a later Show event, rows insertion, reset
    // or dialog close tries again.
    if (!_autofocusPending || !model() || model()->rowCount() == 0 || _placeholder || !isVisible())
        return;
    // The focus stays inside an open dialog: the first card takes it once the dialog has closed.
    if (ModalOverlay *overlay = ModalOverlay::current(this)) {
        // Connects only once per dialog; queued and single-shot, so it runs after the close has
        // finished and then disconnects itself.
        if (_autofocusAfter != overlay) {
            _autofocusAfter = overlay;
            connect(overlay, &ModalOverlay::closed, this, &EntityGridView::applyAutofocus,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        }
        return;
    }
    _autofocusPending = false;
    setCurrentIndex(model()->index(0, 0));
    setFocus(Qt::OtherFocusReason);
}

int EntityGridView::columnsFor(int width)
{
    // The smallest column count whose pitch is at most 296. Example: 600 gives 600 / 296 = 2.03,
    // rounded up to 3; 0 gives 0, raised to 1.
    return qMax(1, int(std::ceil(qreal(width) / (maxColumnWidth + gap))));
}

QSize EntityGridView::largestCellSize()
{
    const int width = maxColumnWidth + gap;
    // The widest cell is a single column of inner width 296: 296 by int(296 / 1.1) = 269.
    return { width, int(width / aspect) };
}

int EntityGridView::layoutWidth() const
{
    const QScrollBar *bar = verticalScrollBar();
    // The bar beside the viewport takes no room from the grid's layout.
    return viewport()->width() + (bar->isVisibleTo(this) ? bar->width() : 0);
}

int EntityGridView::columns() const
{
    return columnsFor(layoutWidth() - 2 * margin);
}

QSize EntityGridView::cellSize() const
{
    const int inner = qMax(1, layoutWidth() - 2 * margin);
    const int cols = columnsFor(inner);
    // Example: layoutWidth 632 gives inner 600 and 3 columns; (600 - 32) / 3 = 189.33, so cells
    // are 189 by 172.
    const qreal width = qMax(1.0, qreal(inner - gap * (cols - 1)) / cols);
    return { int(width), int(width / aspect) };
}

int EntityGridView::headerHeight() const
{
    return _headerHeight;
}

void EntityGridView::measureHeader()
{
    if (!_header) {
        _headerHeight = 0;
        return;
    }
    const int width = viewport()->width();
    // A header with height-for-width is measured at the viewport's width, so wrapping content gets
    // its real height.
    _headerHeight = _header->hasHeightForWidth() ? _header->heightForWidth(width) : _header->sizeHint().height();
}

QRect EntityGridView::cellRect(int row) const
{
    const int inner = qMax(1, layoutWidth() - 2 * margin);
    const int cols = columnsFor(inner);
    const qreal width = qMax(1.0, qreal(inner - gap * (cols - 1)) / cols);
    const int height = int(width / aspect);
    const int column = row % cols;
    const int line = row / cols;
    // Both edges are rounded from real positions, so rounding never accumulates. Example with
    // width 189.33: column 2 spans 16 + round(410.67) = 427 to 16 + round(600) = 616, ending at
    // the right margin.
    const int left = margin + int(std::round(column * (width + gap)));
    const int right = margin + int(std::round(column * (width + gap) + width));
    // Lines use the truncated height, the same one cellSize and indexAt use.
    const int top = headerHeight() + margin + line * (height + gap);
    return { left, top, right - left, height };
}

QRect EntityGridView::visualRect(const QModelIndex &index) const
{
    // With a placeholder shown there are no cards, so every rect is empty, and scrollTo and
    // painting do nothing.
    if (!index.isValid() || _placeholder)
        return {};
    return cellRect(index.row()).translated(0, -verticalOffset());
}

void EntityGridView::scrollTo(const QModelIndex &index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    if (rect.isEmpty())
        return;
    QScrollBar *bar = verticalScrollBar();
    // rect is in viewport coordinates: a negative top is above the view. EnsureVisible on a fully
    // visible card leaves the bar alone.
    if (hint == PositionAtTop || (hint == EnsureVisible && rect.top() < 0))
        bar->setValue(bar->value() + rect.top() - margin);
    else if (hint == PositionAtBottom || (hint == EnsureVisible && rect.bottom() > viewport()->height()))
        bar->setValue(bar->value() + rect.bottom() - viewport()->height() + margin);
    else if (hint == PositionAtCenter)
        bar->setValue(bar->value() + rect.center().y() - viewport()->height() / 2);
}

QModelIndex EntityGridView::indexAt(const QPoint &point) const
{
    if (!model() || _placeholder)
        return {};
    const int count = model()->rowCount();
    if (count == 0)
        return {};
    // Moved into content coordinates, where cellRect works.
    const QPoint content = point + QPoint(0, verticalOffset());
    const QSize cell = cellSize();
    const int top = headerHeight() + margin;
    if (content.y() < top)
        return {};
    const int line = (content.y() - top) / (cell.height() + gap);
    const int cols = columns();
    // The column by position, then an exact test (the point may lie in a gap).
    const int column
        = qBound(0, int((content.x() - margin) / ((layoutWidth() - 2 * margin + gap) / qreal(cols))), cols - 1);
    const int row = line * cols + column;
    if (row < 0 || row >= count || !cellRect(row).contains(content))
        return {};
    return model()->index(row, 0);
}

QList<int> EntityGridView::visibleRows() const
{
    QList<int> rows;
    if (!model() || _placeholder)
        return rows;
    const int count = model()->rowCount();
    const QSize cell = cellSize();
    const int cols = columns();
    // The scroll offset measured from the first line of cards; it is negative while the header is
    // in view, and qMax clamps the lines to 0.
    const int top = verticalOffset() - headerHeight() - margin;
    const int firstLine = qMax(0, top / (cell.height() + gap));
    const int lastLine = qMax(0, (top + viewport()->height()) / (cell.height() + gap));
    // Whole lines are listed, so cards only partly in view are included.
    for (int row = firstLine * cols; row < qMin(count, (lastLine + 1) * cols); ++row)
        rows.append(row);
    return rows;
}

QModelIndex EntityGridView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers)
{
    const QModelIndex current = currentIndex();
    if (!model() || _placeholder || model()->rowCount() == 0)
        return current;
    const int count = model()->rowCount();
    if (!current.isValid())
        return model()->index(0, 0);
    const int cols = columns();
    int row = current.row();
    switch (cursorAction) {
    case MoveLeft:
        // Left and right stop at the edges of a line; they do not wrap to the neighbouring line.
        row = row % cols == 0 ? row : row - 1;
        break;
    case MoveRight:
        row = (row + 1) % cols == 0 || row + 1 >= count ? row : row + 1;
        break;
    case MoveUp:
        row = row >= cols ? row - cols : row;
        break;
    case MoveDown:
        // Down from a row above a shorter last line goes to its last card.
        row = row / cols < (count - 1) / cols ? qMin(row + cols, count - 1) : row;
        break;
    default:
        break;
    }
    return model()->index(row, 0);
}

int EntityGridView::horizontalOffset() const
{
    return 0;
}

int EntityGridView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool EntityGridView::isIndexHidden(const QModelIndex &) const
{
    return false;
}

void EntityGridView::setSelection(const QRect &, QItemSelectionModel::SelectionFlags) { }

QRegion EntityGridView::visualRegionForSelection(const QItemSelection &) const
{
    return {};
}

void EntityGridView::updateGeometries()
{
    // The header is measured first, because every cell position below depends on its height.
    measureHeader();
    const int header = headerHeight();
    int content = header;
    if (_placeholder) {
        // The placeholder fills the rest of the viewport, and at least 160 pixels.
        content += qMax(160, viewport()->height() - header);
    } else if (model() && model()->rowCount() > 0) {
        // Lines rounded up: 7 cards in 3 columns make 3 lines.
        const int lines = (model()->rowCount() + columns() - 1) / columns();
        // Example: 3 lines of height 172 make 16 + 516 + 32 + 16 = 580 pixels below the header.
        content += margin + lines * cellSize().height() + (lines - 1) * gap + margin;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, qMax(0, content - viewport()->height()));
    // Placed after setRange, which may have clamped the offset they follow.
    placeChildren();
    QAbstractItemView::updateGeometries();
}

void EntityGridView::placeChildren()
{
    const int offset = verticalOffset();
    const int header = headerHeight();
    if (_header)
        _header->setGeometry(0, -offset, viewport()->width(), header);
    if (_placeholder)
        _placeholder->setGeometry(0, header - offset, viewport()->width(), qMax(160, viewport()->height() - header));
}

void EntityGridView::resizeEvent(QResizeEvent *event)
{
    QAbstractItemView::resizeEvent(event);
    updateGeometries();
}

void EntityGridView::scrollContentsBy(int dx, int dy)
{
    Q_UNUSED(dx);
    // The scroll moves the painted cards and the children by dy; the children
    // are then placed where the new offset puts them (where the scroll already
    // moved them, unless a scroll came while they were being placed).
    viewport()->scroll(0, dy);
    placeChildren();
}

QStyleOptionViewItem EntityGridView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    // The base flags are cleared and replaced by the view's own. The focus border needs the view
    // to have the focus, and no card is ever drawn selected.
    option.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver | QStyle::State_Selected);
    if (index == currentIndex() && hasFocus())
        option.state |= QStyle::State_HasFocus;
    if (index == _hovered)
        option.state |= QStyle::State_MouseOver;
    return option;
}

void EntityGridView::paintEvent(QPaintEvent *event)
{
    // The header's height is measured once a paint, not for each card. A header
    // that grew or shrank without a layout request seen here (a child laid out
    // later) is placed again and the grid follows, right after this paint.
    const int header = _headerHeight;
    measureHeader();
    // The old height is put back, so this paint lays out all cards with one consistent value;
    // headerChanged then measures again and relays out.
    if (_headerHeight != header) {
        _headerHeight = header;
        QMetaObject::invokeMethod(
            this, [this] { headerChanged(); }, Qt::QueuedConnection);
    }
    if (!model() || _placeholder)
        return;
    QPainter painter(viewport());
    auto *delegate = itemDelegate();
    bool pulsing = false;
    // Only the cards under the region to paint: a pulse tick's region is a few
    // icons spread over the grid (and the header's pills), whose bounding
    // rectangle would take in nearly every card.
    const QRegion &region = event->region();
    for (int row : visibleRows()) {
        const QModelIndex index = model()->index(row, 0);
        const QStyleOptionViewItem option = optionFor(index);
        // Cards outside the paint region are skipped, and their pulsing does not count.
        if (!region.intersects(option.rect))
            continue;
        delegate->paint(&painter, option, index);
        const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
        pulsing = pulsing || (entity && card::shouldPulse(*entity));
    }
    // While any painted card pulses, the shared pulse clock is told to keep running.
    if (pulsing)
        PulseClock::shared().keepRunning();
}

void EntityGridView::onPulseTick()
{
    if (!model() || !isVisible() || _placeholder)
        return;
    // Only the icons of pulsing cards in view are painted again, in one update.
    QRegion region;
    for (int row : visibleRows()) {
        const QModelIndex index = model()->index(row, 0);
        const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
        if (entity && card::shouldPulse(*entity))
            region += EntityCardDelegate::pulseRect(visualRect(index), *entity);
    }
    if (!region.isEmpty())
        viewport()->update(region);
}

bool EntityGridView::sendToDelegate(QEvent *event, const QModelIndex &index)
{
    if (!index.isValid())
        return false;
    // True when the delegate took the event, as it does for a press on one of its controls.
    return itemDelegate()->editorEvent(event, model(), optionFor(index), index);
}

void EntityGridView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Cancels any press the delegate still holds from an earlier gesture.
    endPress();
    if (!index.isValid()) {
        // Presses on gaps, margins or the header go to the scroll area's default handling, not to
        // the item view's.
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The pointer places the focus: the pressed card becomes the current one.
    setFocus(Qt::MouseFocusReason);
    setCurrentIndex(index);
    // Other buttons move the focus but start no tap.
    if (event->button() != Qt::LeftButton)
        return;
    _pressed = index;
    _pressPos = event->position().toPoint();
    _dragged = false;
    // A press the delegate does not take counts as a press on the card body.
    _pressedOnBody = !sendToDelegate(event, index);
    update(index);
}

void EntityGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second click is a click of its own: press again.
    mousePressEvent(event);
}

void EntityGridView::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press state is copied and cleared before acting, so a handler of cardActivated sees no
    // press in progress.
    const QPersistentModelIndex pressed = _pressed;
    const bool onBody = _pressedOnBody;
    // Counts as a drag if the pointer went past the distance during the press, or if the release
    // point alone is that far away.
    const bool dragged
        = _dragged || (event->position().toPoint() - _pressPos).manhattanLength() >= QApplication::startDragDistance();
    _pressed = QPersistentModelIndex();
    _pressedOnBody = false;
    _dragged = false;
    if (!pressed.isValid()) {
        endPress();
        return;
    }
    update(pressed);
    // A drag (the pull to refresh, a scroll) is no tap: neither the card nor its controls act.
    if (dragged) {
        endPress();
        return;
    }
    // The card it was pressed on decides: a control acts only when released over itself.
    if (!onBody) {
        // The control that took the press gets the release and decides on its own whether it was
        // released over itself.
        sendToDelegate(event, pressed);
        return;
    }
    endPress();
    // A body tap opens the card only when it is released over the same card it was pressed on.
    if (indexAt(event->position().toPoint()) == pressed)
        Q_EMIT cardActivated(pressed);
}

void EntityGridView::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(indexAt(event->position().toPoint()));
    // Once set, the drag flag stays set until release, even if the pointer comes back.
    if (_pressed.isValid() && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - _pressPos).manhattanLength() >= QApplication::startDragDistance())
        _dragged = true;
}

void EntityGridView::endPress()
{
    // Only the card delegate has a press to cancel; any other delegate is left alone.
    if (auto *delegate = qobject_cast<EntityCardDelegate *>(itemDelegate()))
        delegate->cancelPress();
}

void EntityGridView::setHovered(const QModelIndex &index)
{
    if (_hovered == index)
        return;
    // Both the old and the new hovered card are repainted, so the hover look moves.
    if (_hovered.isValid())
        update(_hovered);
    _hovered = index;
    if (index.isValid())
        update(index);
}

void EntityGridView::keyPressEvent(QKeyEvent *event)
{
    // Enter opens the current card instead of starting an edit (edit triggers are off).
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Select) && currentIndex().isValid()) {
        Q_EMIT cardActivated(currentIndex());
        event->accept();
        return;
    }
    // The arrow keys move the current card.
    const auto move = [](int key) -> std::optional<CursorAction> {
        switch (key) {
        case Qt::Key_Left:
            return MoveLeft;
        case Qt::Key_Right:
            return MoveRight;
        case Qt::Key_Up:
            return MoveUp;
        case Qt::Key_Down:
            return MoveDown;
        default:
            return std::nullopt;
        }
    }(event->key());
    // Keypad arrows carry KeypadModifier, which is ignored; any other modifier sends the key on to
    // the scroll area.
    if (move && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        // At an edge moveCursor returns the current index, so the key is still taken and nothing
        // scrolls.
        const QModelIndex next = moveCursor(*move, event->modifiers());
        if (next.isValid()) {
            setCurrentIndex(next);
            scrollTo(next);
        }
        event->accept();
        return;
    }
    // Other keys scroll the list (page up and down, home, end).
    QAbstractScrollArea::keyPressEvent(event);
}

bool EntityGridView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHovered({});
        break;
    // Being shown is one of the conditions a pending autofocus waits for.
    case QEvent::Show:
        applyAutofocus();
        break;
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

bool EntityGridView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _header && (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)) {
        // Only a layout request relays out; updateGeometries measures the header again.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometries();
    }
    return QAbstractItemView::eventFilter(watched, event);
}

void EntityGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Repainted so the focus border moves from the previous card to the current one.
    if (previous.isValid())
        update(previous);
    if (current.isValid())
        update(current);
}

void EntityGridView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    // The focus border depends on hasFocus, so the current card is repainted when the view gains
    // or loses the focus.
    if (currentIndex().isValid())
        update(currentIndex());
}

void EntityGridView::focusOutEvent(QFocusEvent *event)
{
    QAbstractItemView::focusOutEvent(event);
    if (currentIndex().isValid())
        update(currentIndex());
}

void EntityGridView::rowsInserted(const QModelIndex &parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    // The first cards of an empty grid: the grid is shown anew.
    if (model() && model()->rowCount() == end - start + 1) {
        _autofocusPending = true;
        applyAutofocus();
    }
}

void EntityGridView::rememberFocus()
{
    const QModelIndex current = currentIndex();
    // Read before the reset, while the model still has its old rows.
    _wasEmpty = model()->rowCount() == 0;
    _focusedRow = current.isValid() ? current.row() : -1;
    _focusedId = current.isValid() ? current.data(EntityGridModel::EntityIdRole).toString() : QString();
    // These indexes point into rows about to be replaced, so they are cleared, along with any
    // delegate press.
    _hovered = QPersistentModelIndex();
    _pressed = QPersistentModelIndex();
    endPress();
}

void EntityGridView::restoreFocus()
{
    updateGeometries();
    viewport()->update();
    // A grid that was empty is shown anew: its first card takes the focus.
    if (_focusedRow < 0 && model() && model()->rowCount() > 0 && _wasEmpty)
        _autofocusPending = true;
    if (_focusedRow < 0 || !model()) {
        applyAutofocus();
        return;
    }
    const int count = model()->rowCount();
    int row = -1;
    // Only this grid model can find the card by id; with any other model the saved row is used.
    if (auto *grid = qobject_cast<EntityGridModel *>(model()))
        row = grid->rowOf(_focusedId);
    // The focused card left: the focus passes to the card now in its place.
    if (row < 0 && count > 0)
        row = qMin(_focusedRow, count - 1);
    _focusedRow = -1;
    _focusedId.clear();
    if (row >= 0)
        selectionModel()->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::NoUpdate);
    applyAutofocus();
}

} // namespace quillane
