#pragma once

#include <QLayout>
#include <QList>

namespace quillane {

// Lays its items out left to right, starting a new row when the width runs
// out, as many rows as the width needs; each item at its size hint, centred
// on its row's middle line. Rows start at the left unless the row alignment
// says to centre them or to right-align them.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent = nullptr, int horizontalSpacing = 8, int verticalSpacing = 8);
    ~FlowLayout() override;

    // Qt::AlignLeft (the default), Qt::AlignHCenter or Qt::AlignRight.
    void setRowAlignment(Qt::Alignment alignment);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(_items.size()); }
    QLayoutItem *itemAt(int index) const override { return _items.value(index); }
    QLayoutItem *takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect &rect) override;

private:
    int doLayout(const QRect &rect, bool apply) const;

    QList<QLayoutItem *> _items;
    int _hSpacing;
    int _vSpacing;
    Qt::Alignment _rowAlignment = Qt::AlignLeft;
};

} // namespace quillane
