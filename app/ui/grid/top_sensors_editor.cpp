/*
 * Builds the top-sensors editor from three parts: a list model over an ordered id list and a tick
 * set, a list view with its own row painter and keys, and a modal overlay holding the list and its
 * Cancel and Save buttons. Ticks reach the model through setTicked, from a click on the painted
 * box (editorEvent, then setData) or from Space. Moves reach it through moveRow, from Ctrl+Up/Down
 * or from a drop whose MIME data carries the dragged row's number. Both move paths use gap
 * positions. Save takes result() from the model and emits it before finishing the overlay.
 */
#include "ui/grid/top_sensors_editor.h"

#include "rules/top_sensors.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quillane {

namespace {

// Only this type is offered and accepted, so dropMimeData returns false for drags that come from
// outside the list.
const QString rowMimeType = QStringLiteral("application/x-quillane-top-sensor-row");
constexpr int rowHeight = 52;
// The list's size where the window leaves room for it; in a smaller window it
// takes what there is, down to two rows, and scrolls.
constexpr QSize listSize { 480, 420 };
// Two rows tall, 104 pixels.
constexpr QSize smallestListSize { 240, 2 * rowHeight };

// A compact row: check box, name over id, drag handle.
class RowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Both boxes are 24 × 24 and centred vertically. For a row at y = 0 that is 52 high, the
    // centre is (0 + 51) / 2 = 25 and the box top is 13. paint and editorEvent share these rects,
    // so the clickable area is the painted box.
    static QRect checkRect(const QRect &row) { return { row.left() + 8, row.center().y() - 12, 24, 24 }; }
    static QRect handleRect(const QRect &row) { return { row.right() - 32, row.center().y() - 12, 24, 24 }; }

    // As wide as the list lets it be (the view gives each row its width).
    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // 240 − 16 = 224 is only a floor; the view stretches each row to its own width.
        return { smallestListSize.width() - 16, rowHeight };
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        const ui::AppTheme &theme = ui::ThemeController::instance().current();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A 5% tint of the surface's text colour. It needs the hover attribute and mouse tracking
        // set in the editor's constructor.
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect,
                QColor::fromRgbF(theme.onSurface.redF(), theme.onSurface.greenF(), theme.onSurface.blueF(), 0.05));
        // The row the keys act on.
        if (option.state & QStyle::State_HasFocus) {
            painter->setPen(QPen(theme.primary, 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(option.rect).adjusted(1, 1, -1, -1), 6, 6);
        }
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        const QRect check = checkRect(option.rect);
        ui::MaterialIcons::paint(*painter, QRectF(check),
            ticked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"),
            ticked ? theme.primary : theme.textSecondary);

        // The text sits 16 px after the check box and 8 px before the handle. In a row 480 wide at
        // x = 0, the check ends at 31 and the handle starts at 447, so the text spans 47 to 438
        // (width 392).
        const QRect text(check.right() + 16, option.rect.top() + 6, handleRect(option.rect).left() - check.right() - 24,
            option.rect.height() - 12);
        QFont title = option.font;
        title.setPixelSize(14);
        QFont subtitle = option.font;
        subtitle.setPixelSize(12);
        painter->setFont(title);
        painter->setPen(theme.textPrimary);
        // The title fills the upper half aligned to the bottom, and the id fills the lower half
        // aligned to the top, so the two lines meet near the middle. A 52 px row gives 40 px of
        // text, 20 per half.
        const QRect titleRect(text.left(), text.top(), text.width(), text.height() / 2);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignBottom,
            painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        painter->setFont(subtitle);
        painter->setPen(theme.textSecondary);
        const QRect subtitleRect(text.left(), titleRect.bottom() + 2, text.width(), text.height() / 2);
        painter->drawText(subtitleRect, Qt::AlignLeft | Qt::AlignTop,
            painter->fontMetrics().elidedText(
                index.data(TopSensorsEditorModel::EntityIdRole).toString(), Qt::ElideRight, text.width()));
        ui::MaterialIcons::paint(
            *painter, QRectF(handleRect(option.rect)), QStringLiteral("drag_handle"), theme.textSecondary);
        painter->restore();
    }

    bool editorEvent(
        QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option, const QModelIndex &index) override
    {
        // Only the release toggles the tick. Returning false for the other events leaves the
        // press, selection and drag start to the view.
        if (event->type() != QEvent::MouseButtonRelease)
            return false;
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The event position and option.rect are both in viewport coordinates.
        if (mouse->button() != Qt::LeftButton || !checkRect(option.rect).contains(mouse->position().toPoint()))
            return false;
        const bool ticked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // The result of setData tells the view whether the click was used.
        return model->setData(index, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

// The rows from the keyboard: Space ticks or unticks the current row,
// Ctrl+Up and Ctrl+Down move it one place; the other keys as in any list.
class RowList final : public QListView {
public:
    using QListView::QListView;

    QSize sizeHint() const override { return listSize; }
    QSize minimumSizeHint() const override { return smallestListSize; }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // With any other model, or no current row, every key keeps the list's usual behaviour.
        auto *rows = qobject_cast<TopSensorsEditorModel *>(model());
        const QModelIndex current = currentIndex();
        // The keypad flag is dropped so that the keypad's arrows move rows as the main arrows do.
        const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if (!rows || !current.isValid())
            return QListView::keyPressEvent(event);
        if (event->key() == Qt::Key_Space && modifiers == Qt::NoModifier) {
            // A held Space is still accepted, but only its first press toggles.
            if (!event->isAutoRepeat()) {
                const QString id = current.data(TopSensorsEditorModel::EntityIdRole).toString();
                rows->setTicked(id, !rows->ticked().contains(id));
            }
            event->accept();
            return;
        }
        if ((event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) && modifiers == Qt::ControlModifier) {
            const int row = current.row();
            // Into the gap before the row above, or after the row below.
            const int to = event->key() == Qt::Key_Up ? row - 1 : row + 2;
            // The first row with Up (−1) and the last row with Down (count + 1) are out of range
            // and do nothing.
            if (to >= 0 && to <= rows->rowCount())
                rows->moveRow(row, to);
            // The current index is persistent, so it follows the moved row and the view scrolls to
            // its new place.
            scrollTo(currentIndex());
            event->accept();
            return;
        }
        QListView::keyPressEvent(event);
    }
};

} // namespace

TopSensorsEditorModel::TopSensorsEditorModel(
    const QList<EntityPtr> &candidates, QStringList order, QSet<QString> ticked, QObject *parent)
    : QAbstractListModel(parent)
    , _order(std::move(order))
    , _ticked(std::move(ticked))
{
    // Names are looked up by id. Only ids in the order become rows; candidates missing from the
    // order get no row.
    for (const EntityPtr &candidate : candidates)
        _names.insert(candidate->entityId(), candidate->friendlyName());
}

QStringList TopSensorsEditorModel::result() const
{
    return topsensors::savedIds(_order, _ticked);
}

void TopSensorsEditorModel::setTicked(const QString &entityId, bool ticked)
{
    const int row = int(_order.indexOf(entityId));
    // Unknown ids and unchanged ticks return early, so dataChanged is emitted only on a real
    // change.
    if (row < 0 || _ticked.contains(entityId) == ticked)
        return;
    if (ticked)
        _ticked.insert(entityId);
    else
        _ticked.remove(entityId);
    Q_EMIT dataChanged(index(row), index(row), { Qt::CheckStateRole });
}

void TopSensorsEditorModel::moveRow(int from, int to)
{
    // to may equal the size, which is the gap after the last row.
    if (from < 0 || from >= _order.size() || to < 0 || to > _order.size())
        return;
    // The same rule as beginMoveRows: the destination is the gap before `to`.
    if (!beginMoveRows({}, from, from, {}, to))
        return;
    topsensors::moveRow(_order, from, to);
    endMoveRows();
}

int TopSensorsEditorModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(_order.size());
}

QVariant TopSensorsEditorModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _order.size())
        return {};
    const QString &id = _order[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        // An id without a candidate shows the id itself as its name.
        return _names.value(id, id);
    case EntityIdRole:
        return id;
    case Qt::CheckStateRole:
        return _ticked.contains(id) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

bool TopSensorsEditorModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Only the check state can be edited.
    if (!index.isValid() || role != Qt::CheckStateRole || index.row() >= _order.size())
        return false;
    setTicked(_order[index.row()], value.toInt() == Qt::Checked);
    return true;
}

Qt::ItemFlags TopSensorsEditorModel::flags(const QModelIndex &index) const
{
    // The root accepts drops; each row can be dragged.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsDragEnabled;
}

Qt::DropActions TopSensorsEditorModel::supportedDropActions() const
{
    // The drop moves the row itself (dropMimeData); as a copy for the view, so
    // the view never removes the dragged row afterwards.
    return Qt::CopyAction;
}

Qt::DropActions TopSensorsEditorModel::supportedDragActions() const
{
    return Qt::CopyAction;
}

QStringList TopSensorsEditorModel::mimeTypes() const
{
    return { rowMimeType };
}

QMimeData *TopSensorsEditorModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto *data = new QMimeData;
    // Only the first index's row is carried. Single selection gives one row per drag.
    data->setData(rowMimeType, QByteArray::number(indexes.first().row()));
    return data;
}

bool TopSensorsEditorModel::dropMimeData(
    const QMimeData *data, Qt::DropAction action, int row, int, const QModelIndex &parent)
{
    // A move is accepted as well as a copy, and either is handled the same way.
    if (!data || !data->hasFormat(rowMimeType) || (action != Qt::CopyAction && action != Qt::MoveAction))
        return false;
    bool ok = false;
    // Data that is not a number, or a row outside the list, is refused.
    const int from = data->data(rowMimeType).toInt(&ok);
    if (!ok || from < 0 || from >= _order.size())
        return false;
    // A drop onto a row lands in the gap before it; below the last row, at the end.
    int to = row;
    if (to < 0)
        to = parent.isValid() ? parent.row() : int(_order.size());
    // Dragging row 0 onto row 3 gives to = 3, so the row ends at position 2.
    moveRow(from, to);
    return true;
}

TopSensorsEditor *TopSensorsEditor::open(
    QWidget *anchor, const QList<EntityPtr> &candidates, const QStringList &order, const QSet<QString> &ticked)
{
    if (candidates.isEmpty())
        return nullptr;
    // The model is created without a parent; the constructor reparents it to the editor so it is
    // deleted with it.
    auto *model = new TopSensorsEditorModel(candidates, order, ticked);
    return new TopSensorsEditor(anchor, model);
}

// The overlay is given the window's size less 2 × padding + 16 on each axis.
TopSensorsEditor::TopSensorsEditor(QWidget *anchor, TopSensorsEditorModel *model)
    : ModalOverlay(anchor, anchor->window()->size() - QSize(2 * padding + 16, 2 * padding + 16))
    , _model(model)
    , _list(new RowList)
{
    setObjectName(QStringLiteral("topSensorsEditor"));
    model->setParent(this);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *title = new QLabel(QStringLiteral("Edit top sensors"));
    title->setObjectName(QStringLiteral("topSensorsEditorTitle"));
    title->setFont(ui::AppTheme::textFont(ui::TextStyle::titleLarge));
    column->addWidget(title);

    _list->setObjectName(QStringLiteral("topSensorsList"));
    _list->setModel(model);
    _list->setItemDelegate(new RowDelegate(_list));
    _list->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    _list->setFrameShape(QFrame::NoFrame);
    // Every row has the same fixed height, so the view can size all rows from one of them.
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setUniformItemSizes(true);
    _list->setDragEnabled(true);
    _list->setAcceptDrops(true);
    _list->setDropIndicatorShown(true);
    _list->setDragDropMode(QAbstractItemView::DragDrop);
    // Matches the model's CopyAction for drag and drop.
    _list->setDefaultDropAction(Qt::CopyAction);
    _list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Mouse tracking on the list and hover on the viewport give the delegate State_MouseOver.
    _list->setMouseTracking(true);
    _list->viewport()->setAttribute(Qt::WA_Hover);
    // Without autofill the viewport lets the overlay's own background show through.
    _list->viewport()->setAutoFillBackground(false);
    column->addWidget(_list);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new ui::TextButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("topSensorsCancel"));
    auto *saveButton = new ui::FilledButton(QStringLiteral("Save"));
    saveButton->setObjectName(QStringLiteral("topSensorsSave"));
    actions->addWidget(cancel);
    actions->addWidget(saveButton);
    column->addLayout(actions);

    connect(cancel, &QPushButton::clicked, this, &TopSensorsEditor::dismiss);
    connect(saveButton, &QPushButton::clicked, this, &TopSensorsEditor::save);
    // The keys act on the list from the start, on its first row.
    _list->setCurrentIndex(model->index(0));
    // Focus given to the content goes to the list, so the keys act on it at once.
    content->setFocusProxy(_list);
    setContent(content);
}

void TopSensorsEditor::save()
{
    // Once the overlay is closing, a further Save emits nothing.
    if (isClosing())
        return;
    const QStringList ids = _model->result();
    Q_EMIT saved(ids);
    finish();
}

} // namespace quillane
