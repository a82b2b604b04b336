#include "ui/kit/page_stack.h"

namespace quillane::ui {

PageStack::PageStack(QWidget *parent)
    : QStackedWidget(parent)
{
}

PageStack *PageStack::of(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (auto *stack = qobject_cast<PageStack *>(const_cast<QWidget *>(w)))
            return stack;
    }
    return nullptr;
}

void PageStack::setRoot(QWidget *page)
{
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
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    Q_EMIT pushed(page);
}

bool PageStack::pop()
{
    if (count() <= 1)
        return false;
    removePage(widget(count() - 1));
    setCurrentIndex(count() - 1);
    Q_EMIT popped();
    return true;
}

bool PageStack::close(QWidget *page)
{
    const int index = indexOf(page);
    if (index <= 0)
        return false;
    while (count() > index)
        removePage(widget(count() - 1));
    setCurrentIndex(count() - 1);
    Q_EMIT popped();
    return true;
}

bool PageStack::popToRoot()
{
    return count() > 1 && close(widget(1));
}

void PageStack::removePage(QWidget *page)
{
    removeWidget(page);
    page->hide();
    // Deleted later: a page may close itself from inside one of its own slots.
    page->deleteLater();
}

} // namespace quillane::ui
