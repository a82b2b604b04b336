/*
 * Keeps page navigation on a QStackedWidget: push records in _openers the window's focus widget
 * for each page, and every removal goes through removeFrom, which deletes the pages from an index
 * up, shows the new top and returns the focus to the recorded opener or else to the top page.
 */
#include "ui/kit/page_stack.h"

namespace quillane::ui {

PageStack::PageStack(QWidget *parent)
    : QStackedWidget(parent)
{
}

PageStack *PageStack::of(const QWidget *widget)
{
    // parentWidget() of a dialog is the widget it was given as parent, so the walk leaves a dialog
    // and reaches the stack in the window.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(const_cast<QWidget *>(w)))
            return stack;
    }
    return nullptr;
}

void PageStack::setRoot(QWidget *page)
{
    // Removed from the top down, each through removePage, so its opener entry goes and it is
    // deleted later.
    while (count() > 0)
        removePage(widget(count() - 1));
    addWidget(page);
    setCurrentWidget(page);
}

QWidget *PageStack::root() const
{
    return count() > 0 ? widget(0) : nullptr;
}

QWidget *PageStack::top() const
{
    return count() > 0 ? widget(count() - 1) : nullptr;
}

void PageStack::push(QWidget *page)
{
    _openers.insert(page, window()->focusWidget());
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    Q_EMIT pushed(page);
}

bool PageStack::pop()
{
    if (count() <= 1)
        return false;
    removeFrom(count() - 1);
    return true;
}

bool PageStack::close(QWidget *page)
{
    const int index = indexOf(page);
    // Index 0 is the root and -1 a page not in the stack; both are refused.
    if (index <= 0)
        return false;
    removeFrom(index);
    return true;
}

bool PageStack::popToRoot()
{
    // Closing the page at index 1 removes every page above the root.
    return count() > 1 && close(widget(1));
}

void PageStack::removeFrom(int index)
{
    const QPointer<QWidget> opener = _openers.value(widget(index));
    // Where the focus is outside the pages that go (in a dialog, say), it stays.
    const QWidget *focus = window()->focusWidget();
    // With no focus widget at all, the focus is placed anew.
    bool focusGoes = !focus;
    for (int i = index; i < count() && !focusGoes; ++i)
        focusGoes = widget(i) == focus || widget(i)->isAncestorOf(focus);
    while (count() > index)
        removePage(widget(count() - 1));
    setCurrentIndex(count() - 1);
    if (focusGoes) {
        if (opener && opener->isVisible() && opener->isEnabled())
            opener->setFocus(Qt::OtherFocusReason);
        else if (QWidget *page = top())
            page->setFocus(Qt::OtherFocusReason);
    }
    Q_EMIT popped();
}

void PageStack::removePage(QWidget *page)
{
    _openers.remove(page);
    removeWidget(page);
    page->hide();
    // Deleted later: a page may close itself from inside one of its own slots.
    page->deleteLater();
}

} // namespace quillane::ui
