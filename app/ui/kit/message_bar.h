#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QTimer;

namespace quillane::ui {

// The transient message bar: one line of text at the bottom of the window
// that goes away by itself after 4 s. It lives on the application window,
// never on a dialog, so a dialog that closes right after showing one leaves
// it on the screen beneath. A new message replaces the one shown. A text
// from a peer is cut to a length a bar shows at once (shownText).
//
//   MessageBar::show(this, QStringLiteral("Password reset email sent. Check your inbox."));
class MessageBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int defaultDurationMs = 4000;

    // Shows the text on the window that holds context (a dialog's parent
    // window for a widget inside a dialog). Returns the bar.
    static MessageBar *show(QWidget *context, const QString &text, int durationMs = defaultDurationMs);
    // The bar shown on context's window now, or null.
    static MessageBar *current(QWidget *context);
    // The window a message for this widget goes to.
    static QWidget *hostWindow(QWidget *context);

    // The text shown (cut when the message was longer).
    QString text() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    explicit MessageBar(QWidget *window);
    void showText(const QString &text, int durationMs);
    void place();
    void applyColours();

    QLabel *_label;
    QTimer *_timer;
};

} // namespace quillane::ui
