#pragma once

#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QWidget>

class QMouseEvent;
class QVBoxLayout;

namespace quillane {

// A modal panel inside the application window: a barrier of black at 54 %
// over the whole window, and centred on it a rounded panel in the dialog
// background colour with an elevation shadow and an inner margin around its
// content. A click on the barrier and Escape dismiss it; the keyboard focus
// stays inside it while it is open and goes back, when it closes, to the
// widget that had it when it opened. Closing deletes it.
//
// Only clicks that begin inside it act: the rest of the click series whose
// first click opened it (a double-click, a triple-click, ..., with the moves
// and releases between them) reaches neither its controls nor its barrier.
// The series ends when the pointer moves further than the drag distance from
// where it went on, or when a press comes later than the double-click
// interval after the last release.
//
// The content is as large as it needs within the limits given at opening and
// never wider than the window; content taller than that scrolls. A header
// above it and a footer below it (a title, a row of buttons) and a widget
// over its top-right corner (a close button) stay in view: only the content
// between them scrolls. Content that scrolls itself (its
// least height fits) is given the room left rather than scrolled. The panel
// opens centred and keeps its place while its content changes (its top edge
// and its horizontal centre), moving only as far as it must to stay inside
// the window; a resized window centres it anew.
class ModalOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 24;
    static constexpr int padding = 24;

    // The overlay open in this widget's window, or null.
    static ModalOverlay *current(QWidget *widget);
    // Dismisses every overlay open in this widget's window, the newest first.
    static void dismissAll(QWidget *widget);

    QRect panelGeometry() const;
    bool isClosing() const { return _closing; }

public Q_SLOTS:
    // Closes without a result; emits dismissed() and closed().
    void dismiss();

Q_SIGNALS:
    // The overlay goes away, whatever closed it.
    void closed();
    // It went away through the barrier, Escape or dismiss().
    void dismissed();

protected:
    // An overlay over the window that holds `anchor`; the content is set with setContent.
    ModalOverlay(QWidget *anchor, QSize maximumContentSize);
    // What stays in view above, below and over the content; each may be null.
    struct PinnedParts {
        QWidget *header = nullptr; // above the content, its full width
        QWidget *footer = nullptr; // below it
        QWidget *corner = nullptr; // over the top-right corner of the content's room (a close button)
    };
    // Puts the content in the panel (owned by it, as are the pinned parts)
    // and shows the overlay.
    void setContent(QWidget *content, const PinnedParts &pinned);
    void setContent(QWidget *content) { setContent(content, PinnedParts()); }
    // Ends the overlay (after closed()).
    void finish();
    // The content may have changed its size.
    void layoutPanel();

    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // Whether a mouse event for `watched` belongs to a gesture that began before the overlay opened.
    bool swallowsOpeningGesture(QObject *watched, QEvent *event);
    // Whether a press is near enough and soon enough to go on with the opening clicks.
    bool continuesOpeningClicks(const QMouseEvent *event) const;
    bool holds(QObject *watched) const;
    void restoreFocus();

    QPointer<QWidget> _window;
    QPointer<QWidget> _opener; // had the focus when the overlay opened
    QWidget *_panel;
    QWidget *_scroll;
    QPointer<QWidget> _content;
    QPointer<QWidget> _header;
    QPointer<QWidget> _footer;
    QPointer<QWidget> _corner;
    QSize _maximumContentSize;
    bool _closing = false;
    bool _pressedInside = false; // a press has begun inside since it opened
    // The rest of the click series that opened the overlay.
    struct OpeningClicks {
        bool active = false; // a later press may still belong to it
        bool held = false; // one of its presses is down
        QPointF at; // where it went on (global)
        quint64 lastRelease = 0; // the time of its last release
    } _openingClicks;
    // Placed once: later layouts keep its top edge and horizontal centre.
    bool _placed = false;
    bool _relayoutPending = false; // the content asked for a new layout
    int _placedTop = 0;
    int _placedCentreX = 0;
};

} // namespace quillane
