#pragma once

#include <QObject>

namespace quillane::ui {

// The application-wide key map: exactly two keys, Return (the main Enter key)
// and Select, activate the focused control; Space and the keypad's Enter no
// longer press a button. Tab and Shift+Tab move the focus through each
// screen's controls in reading order, as everywhere on the desktop.
//
// "Activate" is: a button is clicked (a tool button with a drop-down menu
// opens its menu), a combo box opens its list. Text fields keep Return for
// their own submit (QLineEdit::returnPressed). Key repeats do not activate again.
//
//   ActivationKeys::install();   // once, after the QApplication exists
//
// Dialog authors: QDialog presses its default button on Return/Enter when the
// focused control lets the key through; our buttons turn autoDefault off.
class ActivationKeys : public QObject {
    Q_OBJECT
public:
    // Installs the map on the application (once; further calls do nothing).
    static void install();

    // Activates the widget as the activation keys do; false when it has no activation.
    static bool activate(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ActivationKeys() = default;
};

} // namespace quillane::ui
