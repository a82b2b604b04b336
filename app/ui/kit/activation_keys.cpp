#include "ui/kit/activation_keys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QToolButton>

namespace quillane::ui {
namespace {

ActivationKeys *installed = nullptr;

bool takesTab(const QWidget *widget)
{
    if (const auto *edit = qobject_cast<const QPlainTextEdit *>(widget))
        return !edit->tabChangesFocus() && !edit->isReadOnly();
    if (const auto *edit = qobject_cast<const QTextEdit *>(widget))
        return !edit->tabChangesFocus() && !edit->isReadOnly();
    return false;
}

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

bool ActivationKeys::isInstalled()
{
    return installed != nullptr;
}

void ActivationKeys::uninstall()
{
    delete installed;
    installed = nullptr;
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
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // Only the first delivery, to the focused widget: not the propagation to parents.
    if (!widget || widget != QApplication::focusWidget())
        return false;
    auto *key = static_cast<QKeyEvent *>(event);
    const int code = key->key();
    const bool tab = code == Qt::Key_Tab || code == Qt::Key_Backtab;
    if (event->type() == QEvent::ShortcutOverride)
        return false;
    if (tab)
        return !takesTab(widget);
    // Menus keep their own keys.
    if (qobject_cast<QMenu *>(widget) || !isControl(widget))
        return false;
    switch (code) {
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
