#pragma once

// What the real-window runs of quillane_desktop under Xvfb share: the X
// screen (pictures, keys and the pointer through XTest) and the program as a
// child process whose output is read while the test's own event loop runs
// (the simulated home may serve from inside the test).

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

// Xlib stays out of this header: its macros (None, Bool, Status) clash with
// ordinary names in the headers of the test.
struct _XDisplay;

class XScreen {
public:
    // Opens the display of DISPLAY, waiting a bounded time while the server starts.
    XScreen();
    ~XScreen();
    XScreen(const XScreen &) = delete;
    XScreen &operator=(const XScreen &) = delete;

    bool isOpen() const { return _display != nullptr; }
    QImage capture() const;

    // An X key symbol (X11/keysym.h), with Shift when the symbol needs it.
    void key(unsigned long symbol);
    void type(const QString &text);
    // A click of the left button at this point of the screen.
    void click(QPoint point);
    // Presses the left button at from, moves to to in steps and releases it
    // there, as a hand drags.
    void drag(QPoint from, QPoint to, int steps = 12);
    // Asks the top-level window of this title to close, as a window manager does.
    bool closeWindow(const QString &title);

private:
    void moveTo(QPoint point);

    _XDisplay *_display;
};

// Waits until the screen no longer shows this picture and two captures in a
// row agree (the program's next screen has reached the X screen); returns that
// picture, or a null one after a bound.
QImage waitForNewScreen(const XScreen &screen, const QImage &before);

// The screen once two captures in a row agree (what the program drew has
// reached the X screen), or the last capture after a bound when something on
// it keeps moving.
QImage settledScreen(const XScreen &screen);

// The folder build/<kind>/tests/screenshots/<name>, made when missing.
QString screenshotFolder(const QString &name);

// The program under test, its output gathered as it comes.
class AppProcess {
public:
    AppProcess();
    ~AppProcess();

    QProcess process;
    QString output;

    // Waits, with the event loop running, for a line holding this fragment;
    // false after the bound or when the program ended.
    bool waitFor(const QString &fragment, int timeoutMs = 30000);
    // The same for the first of several fragments; the one that came, or none.
    QString waitForAny(const QStringList &fragments, int timeoutMs = 30000);
    // How often the output holds this fragment.
    int count(const QString &fragment) const;
    // Waits for the count-th report of this widget's place on the screen
    // (counting from 1; QUILLANE_REPORT_WIDGETS) and returns it; an empty
    // rectangle when none came. text: the label's text, when it reported one.
    QRect waitForWidget(const QString &name, int count = 1, int timeoutMs = 30000, QString *text = nullptr);
    // How many reports of this widget came so far.
    int widgetReports(const QString &name) const;
    // Terminates the program when it still runs.
    void stop();

private:
    void read();
};
