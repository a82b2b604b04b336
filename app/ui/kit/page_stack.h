#pragma once

#include <QHash>
#include <QPointer>
#include <QStackedWidget>

namespace quillane::ui {

// The page navigation of the main window: a stack of full-window pages, the
// root at the bottom. Pushing shows a page over the others; popping deletes
// the top page and shows the one beneath. Pages are owned by the stack.
//
//   PageStack::of(this)->push(new SignUpScreen());   // from any widget inside
//   PageStack::of(this)->close(this);                 // a page closes itself
//
// of() also works from inside a dialog whose parent lies in the window.
//
// The keyboard focus follows the pages: a pushed page takes it, and when a
// page is popped it goes back to the widget that had it when that page was
// pushed (if that widget is still shown), else to the page now on top.
class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget *parent = nullptr);

    // The nearest stack that holds this widget (through dialog parents), or null.
    static PageStack *of(const QWidget *widget);

    // Replaces every page by this root page.
    void setRoot(QWidget *page);
    QWidget *root() const;
    QWidget *top() const;
    int depth() const { return count(); }

    // Shows the page over the others and takes ownership of it.
    void push(QWidget *page);
    // Deletes the top page, never the root. False when only the root is left.
    bool pop();
    // Deletes this page and every page above it (never the root). False when
    // the page is not in the stack or is the root.
    bool close(QWidget *page);
    // Deletes every page above the root. False when only the root is left.
    bool popToRoot();

Q_SIGNALS:
    void pushed(QWidget *page);
    void popped();

private:
    // Deletes the pages from `index` up and shows the one beneath.
    void removeFrom(int index);
    void removePage(QWidget *page);

    QHash<const QWidget *, QPointer<QWidget>> _openers; // had the focus when the page was pushed
};

} // namespace quillane::ui
