#pragma once

#include "ui/kit/modal_overlay.h"

#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quillane::ui {

// A dialog with a title inside the application window, as every dialog of
// the application is (ModalOverlay: the dimmed barrier, the rounded panel
// with its shadow; Escape or a click on the barrier closes it). Below the
// title the body, then a line for a failure (hidden until one is shown) and
// a row of text buttons at its end. The title (at most three lines, the last
// ending in "…" when it goes on) and the buttons stay in view whatever the
// texts; a body taller than the room they leave scrolls. Closing deletes it.
//
//   auto *dialog = new MyDialog(screen);    // a ModalDialog that fills bodyLayout() and adds buttons
//   dialog->open();
class ModalDialog : public ModalOverlay {
    Q_OBJECT
public:
    QString title() const;
    // The failure shown above the buttons; empty while none is.
    QString errorText() const;

    // Shows the dialog over the window (once the body and buttons are in place).
    void open();

public Q_SLOTS:
    // Closes the dialog.
    void accept();

protected:
    // A dialog over the window that holds `anchor`, at most maximumContentSize
    // inside its panel's margins (default: as large as the window allows).
    ModalDialog(QWidget *anchor, const QString &title, QSize maximumContentSize = QSize());

    QVBoxLayout *bodyLayout() const { return _body; }
    // A text button at the end of the button row, after those added before.
    QPushButton *addButton(const QString &text);
    void showError(const QString &text);
    // Sets a text of the body in the dialog content's font of the theme shown.
    static void showAsContent(QLabel *label);

private:
    QLabel *_title;
    QWidget *_content;
    QVBoxLayout *_body;
    QWidget *_footer;
    QLabel *_error;
    QLayout *_buttons;
};

} // namespace quillane::ui
