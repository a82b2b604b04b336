/*
 * Stacks a caption label, a line edit and an error label into one form field, and keeps the edit's
 * look in step with its state. applyStyle rebuilds the style sheet, label palette and leading icon
 * whenever the colours or the validation result change. Colours come from setColors when given,
 * otherwise from the current theme. Only validate() shows or hides the error label, and while it
 * is shown the border takes the theme's error colour.
 */
#include "ui/kit/text_field.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/plain_text.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace quillane::ui {

TextField::TextField(const QString &label, const QString &iconName, QWidget *parent)
    : QWidget(parent)
    , _label(new QLabel(label))
    , _edit(new QLineEdit)
    , _error(plainLabel())
    , _icon(nullptr)
    , _iconName(iconName)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    _label->setFont(AppTheme::textFont(TextStyle::bodySmall));
    layout->addWidget(_label);
    _edit->setMinimumHeight(48);
    _edit->setFont(AppTheme::textFont(TextStyle::bodyLarge));
    _edit->setTextMargins(4, 0, 4, 0);
    layout->addWidget(_edit);
    _error->setObjectName(QStringLiteral("fieldError"));
    _error->setFont(AppTheme::textFont(TextStyle::bodySmall));
    _error->setWordWrap(true);
    // Starts hidden, so the first applyStyle picks the normal border rather than the error one.
    _error->hide();
    layout->addWidget(_error);
    // Focusing the field widget moves focus into the edit, and the label's mnemonic targets the
    // edit as well.
    setFocusProxy(_edit);
    _label->setBuddy(_edit);
    applyStyle();
}

QString TextField::label() const
{
    return _label->text();
}

QString TextField::errorText() const
{
    return _error->isVisible() || !_error->isHidden() ? _error->text() : QString();
}

bool TextField::validate()
{
    // Without a validator the message is empty, so the field counts as valid and any earlier
    // message is cleared.
    const QString message = _validator ? _validator(_edit->text()) : QString();
    _error->setText(message);
    _error->setVisible(!message.isEmpty());
    // Must follow the visibility change, because applyStyle reads whether the error label is
    // hidden to choose the border colour.
    applyStyle();
    return message.isEmpty();
}

void TextField::setObscured(bool obscured)
{
    _edit->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
}

void TextField::setTrailingButton(IconButton *button)
{
    // The layout is installed on the line edit itself, so the stretch pushes the button inside the
    // edit's right end.
    auto *row = new QHBoxLayout(_edit);
    row->setContentsMargins(0, 0, 4, 0);
    row->addStretch(1);
    row->addWidget(button);
    // Widens the right text margin to the button's hinted width plus 4 (44 for a 40-pixel button),
    // so typed text stops before the button.
    _edit->setTextMargins(4, 0, button->sizeHint().width() + 4, 0);
}

void TextField::setColors(const QColor &text, const QColor &label, const QColor &fill, const QColor &border)
{
    _text = text;
    _labelColor = label;
    _fill = fill;
    _border = border;
    applyStyle();
}

void TextField::applyStyle()
{
    const AppTheme &theme = ThemeController::instance().current();
    const QColor text = _text.isValid() ? _text : theme.textPrimary;
    const QColor label = _labelColor.isValid() ? _labelColor : theme.inputLabel;
    const QColor fill = _fill.isValid() ? _fill : (theme.inputFill.isValid() ? theme.inputFill : theme.background);
    const bool invalid = !_error->isHidden();
    const QColor border = invalid ? theme.error : (_border.isValid() ? _border : theme.inputBorder);
    _edit->setStyleSheet(QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: "
                                        "%4px; padding: 0 8px; } QLineEdit:focus { border: 2px solid %5; }")
                             .arg(text.name(QColor::HexArgb), fill.name(QColor::HexArgb), border.name(QColor::HexArgb))
                             .arg(AppTheme::inputRadius)
                             .arg(invalid ? border.name() : theme.primary.darker(130).name()));
    QPalette labelPalette = _label->palette();
    labelPalette.setColor(QPalette::WindowText, label);
    _label->setPalette(labelPalette);
    // The message's own style sheet: it wins over a `QLabel { color }` rule of
    // the form the field stands in, which a palette would not.
    _error->setStyleSheet(QStringLiteral("QLabel { color: %1; }").arg(theme.error.name()));
    if (!_iconName.isEmpty()) {
        // The previous icon action is removed first, so repeated calls keep a single leading icon,
        // redrawn in the current label colour.
        if (_icon)
            _edit->removeAction(_icon);
        _icon = _edit->addAction(MaterialIcons::icon(_iconName, label, 24), QLineEdit::LeadingPosition);
    }
}

} // namespace quillane::ui
