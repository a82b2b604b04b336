#pragma once

#include <QLineEdit>
#include <QWidget>

#include <functional>

class QLabel;

namespace quillane::ui {

class IconButton;

// A labelled text field of a form: the label above, a line edit with a
// leading Material icon, an optional trailing button, and the validator's
// message under it. The form validates only when asked (validate()).
//
//   auto *email = new TextField(QStringLiteral("Email"), QStringLiteral("email"));
//   email->setValidator([](const QString &text) { return text.isEmpty() ? QStringLiteral("Please enter your email") :
//   QString(); }); if (!email->validate()) return;
class TextField : public QWidget {
    Q_OBJECT
public:
    // Gives the message for a text, or an empty text when the text is valid.
    using Validator = std::function<QString(const QString &text)>;

    TextField(const QString &label, const QString &iconName, QWidget *parent = nullptr);

    QLineEdit *edit() const { return _edit; }
    QString text() const { return _edit->text(); }
    void setText(const QString &text) { _edit->setText(text); }
    QString label() const;
    // The message shown under the field, empty when none.
    QString errorText() const;

    void setValidator(Validator validator) { _validator = std::move(validator); }
    // Runs the validator and shows or clears its message; true when valid.
    bool validate();

    void setObscured(bool obscured);
    bool isObscured() const { return _edit->echoMode() == QLineEdit::Password; }
    // Puts a button at the end of the field (the password's eye button).
    void setTrailingButton(IconButton *button);

    // Colours for a field on a light card.
    void setColors(const QColor &text, const QColor &label, const QColor &fill, const QColor &border);

private:
    void applyStyle();

    QLabel *_label;
    QLineEdit *_edit;
    QLabel *_error;
    QAction *_icon;
    QString _iconName;
    Validator _validator;
    QColor _text, _labelColor, _fill, _border;
};

} // namespace quillane::ui
