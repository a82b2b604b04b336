/*
 * Assembles a dialog on top of ModalOverlay: a title label, a content widget whose vertical layout
 * is the body, and a footer with a hidden error line above a button row. The constructor only
 * builds these parts; the subclass then fills the body and adds buttons, and open() hands the
 * content to the overlay with the title and footer beside it. showError changes the footer's
 * height and so lays the panel out again; accept ends the overlay through finish().
 */
#include "screens/common/modal_dialog.h"

#include "screens/common/screen_parts.h"
#include "ui/kit/buttons.h"
#include "ui/kit/wrapping_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace quillane::ui {

namespace {

// The title wraps to at most this many lines; see the constructor.
constexpr int titleLines = 3;

// The content's room in a panel as large as the window.
QSize fitting(QWidget *anchor, QSize maximum)
{
    // The window's size less the overlay padding on each side: with a padding of 40, a 1000×700
    // window leaves 920×620.
    const QSize window = anchor->window()->size() - QSize(2 * ModalOverlay::padding, 2 * ModalOverlay::padding);
    // An invalid maximum (the default QSize()) sets no limit of its own; otherwise each side is
    // capped by the window's room, so 600×900 in a 920×620 room gives 600×620.
    return maximum.isValid() ? maximum.boundedTo(window) : window;
}

} // namespace

ModalDialog::ModalDialog(QWidget *anchor, const QString &title, QSize maximumContentSize)
    : ModalOverlay(anchor, fitting(anchor, maximumContentSize))
    , _title(makeLabel(title, TextStyle::titleLarge))
    , _content(new QWidget())
    , _body(new QVBoxLayout(_content))
    , _footer(new QWidget())
    , _error(makeLabel(QString(), TextStyle::bodySmall, Qt::AlignLeft, &AppTheme::danger))
{
    // The title stays above the body and the buttons below it, in view
    // whatever the texts: a long title ends in "…", a long body scrolls.
    _title->setObjectName(QStringLiteral("dialogTitle"));
    // Only a WrappingLabel takes a line limit; any other label is left unlimited.
    if (auto *wrapping = qobject_cast<WrappingLabel *>(_title))
        wrapping->setMaximumLineCount(titleLines);
    // This font replaces the titleLarge font makeLabel gave, and follows the theme shown.
    followTheme(_title, [title = _title](const AppTheme &theme) { title->setFont(theme.dialogTitleFont()); });
    _body->setContentsMargins(0, 0, 0, 0);
    _body->setSpacing(12);
    auto *footer = new QVBoxLayout(_footer);
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(16);
    _error->setObjectName(QStringLiteral("dialogError"));
    // Hidden until showError, so errorText() reads empty until then.
    _error->hide();
    footer->addWidget(_error);
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // The stretch sits before every button, so addButton's buttons line up at the row's end in the
    // order they were added.
    buttons->addStretch(1);
    footer->addLayout(buttons);
    _buttons = buttons;
}

QString ModalDialog::title() const
{
    return _title->text();
}

QString ModalDialog::errorText() const
{
    return _error->isHidden() ? QString() : _error->text();
}

QPushButton *ModalDialog::addButton(const QString &text)
{
    auto *button = new TextButton(text);
    _buttons->addWidget(button);
    return button;
}

void ModalDialog::showError(const QString &text)
{
    _error->setText(text);
    _error->show();
    // The shown error makes the footer taller; the panel is laid out again so the room left for
    // the body shrinks.
    layoutPanel();
}

void ModalDialog::showAsContent(QLabel *label)
{
    followTheme(label, [label](const AppTheme &theme) { label->setFont(theme.dialogContentFont()); });
}

void ModalDialog::open()
{
    // Call after the body and buttons are in place; the constructor shows nothing.
    setContent(_content, { _title, _footer });
}

void ModalDialog::accept()
{
    finish();
}

} // namespace quillane::ui
