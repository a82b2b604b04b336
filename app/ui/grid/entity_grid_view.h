#pragma once

#include <QAbstractItemView>
#include <QPersistentModelIndex>
#include <QPointer>

namespace quillane {

class EntityCardDelegate;
class ModalOverlay;

// The dashboard's scrolling body: a header widget (the top-sensors bar and the
// controls) that scrolls with a virtual grid of entity cards below it. Only the
// cards in view are painted, through the card delegate; no card is a widget.
//
// Grid: a margin of 16 on every side; with W the width inside it, the smallest
// whole number of columns not below W / 296 (at least one), of equal width
// with gaps of 16, rows 16 apart, each cell 1.1 times as wide as high.
//
// The columns follow the whole width of the view: the scroll bar lies in the
// right margin, as it overlays the list.
//
// The keyboard focus is the current index: the focused card draws its border,
// Enter (Return) and Select open it (cardActivated), and the arrow keys move
// the focus between cards. A tap (press and release on one card, without a
// drag past the platform's drag distance) on a card body makes it current and
// opens it; its quick controls are the delegate's, and act only on a tap too.
// When the focused card leaves the grid, the focus passes to the card that
// takes its place (or the last card); when the grid is shown anew (after an
// empty list or a placeholder), the first card takes the focus; while an
// in-window dialog is open, only once it has closed.
//
// Instead of the grid, a placeholder widget (a spinner, an empty-list hint) can
// fill the space below the header.
class EntityGridView : public QAbstractItemView {
    Q_OBJECT
public:
    static constexpr int margin = 16;
    static constexpr int gap = 16;
    static constexpr int maxColumnWidth = 280;
    static constexpr qreal aspect = 1.1;

    explicit EntityGridView(QWidget *parent = nullptr);

    // The widget above the cards; the view owns it.
    void setHeader(QWidget *header);
    QWidget *header() const { return _header; }
    // Shown below the header instead of the grid while set; null shows the grid.
    void setPlaceholder(QWidget *placeholder);
    QWidget *placeholder() const { return _placeholder; }

    // The header's height may have changed: lays the grid out again.
    void headerChanged()
    {
        updateGeometries();
        viewport()->update();
    }

    // The first card takes the focus the next time the grid shows one.
    void requestAutofocus();

    // The columns for a grid of this width (inside the margins).
    static int columnsFor(int width);
    // The largest cell any width gives (one column just below two).
    static QSize largestCellSize();
    // The width the grid is laid out in: the view's, scroll bar included.
    int layoutWidth() const;
    int columns() const;
    QSize cellSize() const;
    int headerHeight() const;

    QRect visualRect(const QModelIndex &index) const override;
    void scrollTo(const QModelIndex &index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint &point) const override;
    // The rows that are at least partly in view.
    QList<int> visibleRows() const;

    void setModel(QAbstractItemModel *model) override;

Q_SIGNALS:
    void cardActivated(const QModelIndex &index);

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex &index) const override;
    void setSelection(const QRect &rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection &selection) const override;
    void updateGeometries() override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void rowsInserted(const QModelIndex &parent, int start, int end) override;

private:
    QRect cellRect(int row) const; // in content coordinates
    QStyleOptionViewItem optionFor(const QModelIndex &index) const;
    bool sendToDelegate(QEvent *event, const QModelIndex &index);
    void placeChildren();
    void measureHeader();
    void applyAutofocus();
    void onPulseTick();
    void rememberFocus();
    void restoreFocus();
    void setHovered(const QModelIndex &index);
    void endPress();

    QPointer<QWidget> _header;
    QPointer<QWidget> _placeholder;
    QPersistentModelIndex _hovered;
    QPersistentModelIndex _pressed; // the card a press began on, body or control
    bool _pressedOnBody = false;
    QPoint _pressPos;
    bool _dragged = false; // the pointer went past the drag distance since the press
    bool _autofocusPending = true;
    QPointer<ModalOverlay> _autofocusAfter; // the open dialog a pending autofocus waits for
    QString _focusedId; // the current card across a model reset
    int _focusedRow = -1;
    bool _wasEmpty = false; // the model had no rows before its reset
    int _headerHeight = 0; // measured when the geometry is updated, not for each card
};

} // namespace quillane
