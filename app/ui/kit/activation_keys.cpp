#include "ui/kit/activation_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QToolButton>

namespace quillane::ui {
namespace {

ActivationKeys *installed = nullptr;

// The widget whose key map applies: the focus widget itself, or the control
// a viewport belongs to.
bool isControl(const QWidget *widget)
{
    return qobject_cast<const QAbstractButton *>(widget) || qobject_cast<const QComboBox *>(widget);
}

} // namespace

void ActivationKeys::install()
{
    if (installed || !qApp)
        return;
    installed = new ActivationKeys();
    installed->setParent(qApp);
    qApp->installEventFilter(installed);
}

bool ActivationKeys::activate(QWidget *widget)
{
    if (!widget || !widget->isEnabled())
        return false;
    if (auto *tool = qobject_cast<QToolButton *>(widget)) {
        if (tool->menu() && tool->popupMode() != QToolButton::DelayedPopup) {
            tool->showMenu();
            return true;
        }
    }
    if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        button->click();
        return true;
    }
    if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        combo->showPopup();
        return true;
    }
    return false;
}

bool ActivationKeys::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only the first delivery, to the focused widget: not the propagation to parents.
    if (!widget || widget != QApplication::focusWidget())
        return false;
    // Tab, Shift+Tab and the keys of menus and text fields keep their own meaning.
    if (qobject_cast<QMenu *>(widget) || !isControl(widget))
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Select:
        if (!key->isAutoRepeat())
            activate(widget);
        return true;
    case Qt::Key_Enter: // the keypad's Enter: unbound
    case Qt::Key_Space:
        return true;
    default:
        return false;
    }
}

} // namespace quillane::ui
