/*
 * Wraps items into rows at the available width. doLayout both measures (heightForWidth, apply
 * false) and places (setGeometry, apply true), so the reported height and the applied geometry
 * come from one pass. sizeHint assumes a single row; minimumSize is the largest item's minimum.
 * The layout owns its items and deletes them on destruction.
 */
#include "ui/kit/flow_layout.h"

#include <QWidget>

namespace quillane {

FlowLayout::FlowLayout(QWidget *parent, int horizontalSpacing, int verticalSpacing)
    : QLayout(parent)
    , _hSpacing(horizontalSpacing)
    , _vSpacing(verticalSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    // takeAt(0) returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

void FlowLayout::setRowAlignment(Qt::Alignment alignment)
{
    if (_rowAlignment == alignment)
        return;
    _rowAlignment = alignment;
    // Invalidate only on a real change, so the rows are laid out again with the new alignment.
    invalidate();
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    // An out-of-range index gives null and leaves the list unchanged.
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One row with everything in it.
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        // Spacing goes only between items: three 40-wide items with spacing 8 give 136.
        width += (width > 0 ? _hSpacing : 0) + item->sizeHint().width();
        height = qMax(height, item->sizeHint().height());
    }
    const QMargins margins = contentsMargins();
    return { width + margins.left() + margins.right(), height + margins.top() + margins.bottom() };
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    doLayout(rect, true);
}

int FlowLayout::doLayout(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int y = area.y();
    int lineHeight = 0;
    // The items of the row being filled and the width they take with their spacing.
    QList<QLayoutItem *> row;
    int rowWidth = 0;
    // placeRow reads y, lineHeight and rowWidth by reference, so it must run before they move on
    // to the next row.
    const auto placeRow = [&] {
        if (!apply)
            return;
        int x = area.x();
        if (_rowAlignment & Qt::AlignHCenter)
            x += qMax(0, (area.width() - rowWidth) / 2);
        else if (_rowAlignment & Qt::AlignRight)
            x += qMax(0, area.width() - rowWidth);
        for (QLayoutItem *item : std::as_const(row)) {
            const QSize size = item->sizeHint();
            // Items lower than the row's tallest sit centred on its middle line.
            item->setGeometry(QRect(QPoint(x, y + (lineHeight - size.height()) / 2), size));
            x += size.width() + _hSpacing;
        }
    };
    for (QLayoutItem *item : _items) {
        if (item->isEmpty())
            continue;
        const QSize size = item->sizeHint();
        // A row always takes its first item even when that item alone is wider than the area. With
        // an area of 100, a row of 80, spacing 8 and an item of 20, the total is 108, so the row
        // wraps.
        if (!row.isEmpty() && rowWidth + _hSpacing + size.width() > area.width()) {
            placeRow();
            y += lineHeight + _vSpacing;
            lineHeight = 0;
            row.clear();
            rowWidth = 0;
        }
        rowWidth += (row.isEmpty() ? 0 : _hSpacing) + size.width();
        row.append(item);
        lineHeight = qMax(lineHeight, size.height());
    }
    placeRow();
    // Height measured from rect's top: the top margin enters through area.y(). An empty layout
    // gives just the top and bottom margins.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

} // namespace quillane
