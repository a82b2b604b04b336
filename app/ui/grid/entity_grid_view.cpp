#include "ui/grid/entity_grid_view.h"

#include "rules/entity_card_rules.h"
#include "ui/grid/entity_card.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/kit/pulse_clock.h"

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
    connect(&PulseClock::shared(), &PulseClock::tick, this, &EntityGridView::onPulseTick);
}

void EntityGridView::setModel(QAbstractItemModel *model)
{
    if (this->model()) {
        disconnect(this->model(), nullptr, this, nullptr);
    }
    QAbstractItemView::setModel(model);
    if (!model)
        return;
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, &EntityGridView::rememberFocus);
    connect(model, &QAbstractItemModel::modelReset, this, &EntityGridView::restoreFocus);
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] {
        updateGeometries();
        viewport()->update();
    });
    updateGeometries();
}

void EntityGridView::setHeader(QWidget *header)
{
    if (_header)
        _header->deleteLater();
    _header = header;
    if (header) {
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
    if (_placeholder)
        _placeholder->hide();
    _placeholder = placeholder;
    if (placeholder) {
        placeholder->setParent(viewport());
        placeholder->show();
    }
    updateGeometries();
    viewport()->update();
    // The cards come back in place of the placeholder: a pending autofocus applies now.
    applyAutofocus();
}

void EntityGridView::requestAutofocus()
{
    _autofocusPending = true;
    applyAutofocus();
}

void EntityGridView::applyAutofocus()
{
    if (!_autofocusPending || !model() || model()->rowCount() == 0 || _placeholder || !isVisible())
        return;
    _autofocusPending = false;
    setCurrentIndex(model()->index(0, 0));
    setFocus(Qt::OtherFocusReason);
}

int EntityGridView::columnsFor(int width)
{
    return qMax(1, int(std::ceil(qreal(width) / (maxColumnWidth + gap))));
}

int EntityGridView::columns() const
{
    return columnsFor(viewport()->width() - 2 * margin);
}

QSize EntityGridView::cellSize() const
{
    const int inner = qMax(1, viewport()->width() - 2 * margin);
    const int cols = columnsFor(inner);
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
    _headerHeight = _header->hasHeightForWidth() ? _header->heightForWidth(width) : _header->sizeHint().height();
}

QRect EntityGridView::cellRect(int row) const
{
    const int inner = qMax(1, viewport()->width() - 2 * margin);
    const int cols = columnsFor(inner);
    const qreal width = qMax(1.0, qreal(inner - gap * (cols - 1)) / cols);
    const int height = int(width / aspect);
    const int column = row % cols;
    const int line = row / cols;
    const int left = margin + int(std::round(column * (width + gap)));
    const int right = margin + int(std::round(column * (width + gap) + width));
    const int top = headerHeight() + margin + line * (height + gap);
    return { left, top, right - left, height };
}

QRect EntityGridView::visualRect(const QModelIndex &index) const
{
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
    const QPoint content = point + QPoint(0, verticalOffset());
    const QSize cell = cellSize();
    const int top = headerHeight() + margin;
    if (content.y() < top)
        return {};
    const int line = (content.y() - top) / (cell.height() + gap);
    const int cols = columns();
    // The column by position, then an exact test (the point may lie in a gap).
    const int column
        = qBound(0, int((content.x() - margin) / ((viewport()->width() - 2 * margin + gap) / qreal(cols))), cols - 1);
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
    const int top = verticalOffset() - headerHeight() - margin;
    const int firstLine = qMax(0, top / (cell.height() + gap));
    const int lastLine = qMax(0, (top + viewport()->height()) / (cell.height() + gap));
    for (int row = firstLine * cols; row < qMin(count, (lastLine + 1) * cols); ++row)
        rows.append(row);
    return rows;
}

QModelIndex EntityGridView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    // No key moves the focus between cards.
    return currentIndex();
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
    measureHeader();
    const int header = headerHeight();
    int content = header;
    if (_placeholder) {
        content += qMax(160, viewport()->height() - header);
    } else if (model() && model()->rowCount() > 0) {
        const int lines = (model()->rowCount() + columns() - 1) / columns();
        content += margin + lines * cellSize().height() + (lines - 1) * gap + margin;
    }
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, qMax(0, content - viewport()->height()));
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
    placeChildren();
    viewport()->scroll(0, dy);
}

QStyleOptionViewItem EntityGridView::optionFor(const QModelIndex &index) const
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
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
        if (!region.intersects(option.rect))
            continue;
        delegate->paint(&painter, option, index);
        const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
        pulsing = pulsing || (entity && card::shouldPulse(*entity));
    }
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
    return itemDelegate()->editorEvent(event, model(), optionFor(index), index);
}

void EntityGridView::mousePressEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    _pressedBody = QPersistentModelIndex();
    if (!index.isValid()) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The pointer places the focus: the pressed card becomes the current one.
    setFocus(Qt::MouseFocusReason);
    setCurrentIndex(index);
    if (sendToDelegate(event, index))
        return;
    if (event->button() == Qt::LeftButton)
        _pressedBody = index;
    update(index);
}

void EntityGridView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // A second click is a click of its own: press again.
    mousePressEvent(event);
}

void EntityGridView::mouseReleaseEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    const QPersistentModelIndex pressed = _pressedBody;
    _pressedBody = QPersistentModelIndex();
    const bool consumed = sendToDelegate(event, index.isValid() ? index : QModelIndex(pressed));
    if (pressed.isValid())
        update(pressed);
    if (consumed || event->button() != Qt::LeftButton)
        return;
    if (pressed.isValid() && pressed == index)
        Q_EMIT cardActivated(index);
}

void EntityGridView::mouseMoveEvent(QMouseEvent *event)
{
    setHovered(indexAt(event->position().toPoint()));
}

void EntityGridView::setHovered(const QModelIndex &index)
{
    if (_hovered == index)
        return;
    if (_hovered.isValid())
        update(_hovered);
    _hovered = index;
    if (index.isValid())
        update(index);
}

void EntityGridView::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Select:
        if (currentIndex().isValid()) {
            Q_EMIT cardActivated(currentIndex());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    // Scrolling keys scroll; nothing moves the focus.
    QAbstractScrollArea::keyPressEvent(event);
}

bool EntityGridView::viewportEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Leave:
    case QEvent::HoverLeave:
        setHovered({});
        break;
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
        if (event->type() == QEvent::LayoutRequest)
            updateGeometries();
    }
    return QAbstractItemView::eventFilter(watched, event);
}

void EntityGridView::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    if (previous.isValid())
        update(previous);
    if (current.isValid())
        update(current);
}

void EntityGridView::focusInEvent(QFocusEvent *event)
{
    QAbstractItemView::focusInEvent(event);
    if (currentIndex().isValid())
        update(currentIndex());
}

void EntityGridView::focusOutEvent(QFocusEvent *event)
{
    QAbstractItemView::focusOutEvent(event);
    if (currentIndex().isValid())
        update(currentIndex());
}

void EntityGridView::rememberFocus()
{
    const QModelIndex current = currentIndex();
    _focusedRow = current.isValid() ? current.row() : -1;
    _focusedId = current.isValid() ? current.data(EntityGridModel::EntityIdRole).toString() : QString();
    _hovered = QPersistentModelIndex();
    _pressedBody = QPersistentModelIndex();
}

void EntityGridView::restoreFocus()
{
    updateGeometries();
    viewport()->update();
    if (_focusedRow < 0 || !model()) {
        applyAutofocus();
        return;
    }
    const int count = model()->rowCount();
    int row = -1;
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
