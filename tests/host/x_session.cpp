#include "x_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

extern "C" int XTestFakeKeyEvent(Display *display, unsigned int keycode, int isPress, unsigned long delay);
extern "C" int XTestFakeMotionEvent(Display *display, int screen, int x, int y, unsigned long delay);
extern "C" int XTestFakeButtonEvent(Display *display, unsigned int button, int isPress, unsigned long delay);

XScreen::XScreen()
    : _display(XOpenDisplay(nullptr))
{
    // Between two clients the X server may be resetting for a moment.
    QElapsedTimer clock;
    clock.start();
    while (!_display && clock.elapsed() < 10000) {
        QTest::qWait(50);
        _display = XOpenDisplay(nullptr);
    }
}

XScreen::~XScreen()
{
    if (_display)
        XCloseDisplay(_display);
}

QImage XScreen::capture() const
{
    Window root = DefaultRootWindow(_display);
    XWindowAttributes attributes;
    XGetWindowAttributes(_display, root, &attributes);
    XImage *image = XGetImage(_display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return QImage();
    QImage copy = QImage(reinterpret_cast<const uchar *>(image->data), image->width, image->height,
        image->bytes_per_line, QImage::Format_RGB32)
                      .copy();
    XDestroyImage(image);
    return copy;
}

void XScreen::key(unsigned long symbol)
{
    const KeyCode code = XKeysymToKeycode(_display, symbol);
    const bool shifted = XkbKeycodeToKeysym(_display, code, 0, 0) != symbol;
    const KeyCode shift = XKeysymToKeycode(_display, XK_Shift_L);
    if (shifted)
        XTestFakeKeyEvent(_display, shift, True, 0);
    XTestFakeKeyEvent(_display, code, True, 0);
    XTestFakeKeyEvent(_display, code, False, 0);
    if (shifted)
        XTestFakeKeyEvent(_display, shift, False, 0);
    XFlush(_display);
}

void XScreen::type(const QString &text)
{
    for (const QChar c : text) {
        key(KeySym(c.unicode()));
        QTest::qWait(5);
    }
}

void XScreen::moveTo(QPoint point)
{
    XTestFakeMotionEvent(_display, -1, point.x(), point.y(), 0);
    XFlush(_display);
}

void XScreen::click(QPoint point)
{
    moveTo(point);
    XTestFakeButtonEvent(_display, 1, True, 0);
    XTestFakeButtonEvent(_display, 1, False, 0);
    XFlush(_display);
}

void XScreen::drag(QPoint from, QPoint to, int steps)
{
    moveTo(from);
    XTestFakeButtonEvent(_display, 1, True, 0);
    XFlush(_display);
    for (int step = 1; step <= steps; ++step) {
        QTest::qWait(15); // a hand's pace, so the program sees a movement, not a jump
        moveTo(from + (to - from) * step / steps);
    }
    QTest::qWait(15);
    XTestFakeButtonEvent(_display, 1, False, 0);
    XFlush(_display);
}

bool XScreen::closeWindow(const QString &title)
{
    Window root = DefaultRootWindow(_display);
    Window parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(_display, root, &root, &parent, &children, &count))
        return false;
    bool sent = false;
    for (unsigned int i = 0; i < count && !sent; ++i) {
        char *name = nullptr;
        if (XFetchName(_display, children[i], &name) && name) {
            if (QString::fromUtf8(name) == title) {
                XEvent event = {};
                event.xclient.type = ClientMessage;
                event.xclient.window = children[i];
                event.xclient.message_type = XInternAtom(_display, "WM_PROTOCOLS", False);
                event.xclient.format = 32;
                event.xclient.data.l[0] = long(XInternAtom(_display, "WM_DELETE_WINDOW", False));
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(_display, children[i], False, NoEventMask, &event);
                XFlush(_display);
                sent = true;
            }
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return sent;
}

QImage waitForNewScreen(const XScreen &screen, const QImage &before)
{
    QElapsedTimer clock;
    clock.start();
    QImage previous = screen.capture();
    while (clock.elapsed() < 10000) {
        QTest::qWait(50);
        const QImage now = screen.capture();
        if (now != before && now == previous)
            return now;
        previous = now;
    }
    return QImage();
}

QImage settledScreen(const XScreen &screen)
{
    QElapsedTimer clock;
    clock.start();
    QImage previous = screen.capture();
    for (;;) {
        QTest::qWait(100);
        const QImage now = screen.capture();
        if (now == previous || clock.elapsed() > 3000)
            return now;
        previous = now;
    }
}

QString screenshotFolder(const QString &name)
{
    const QString dir = QStringLiteral(QT_TESTCASE_BUILDDIR "/screenshots/") + name;
    QDir().mkpath(dir);
    return dir;
}

AppProcess::AppProcess()
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] { read(); });
}

AppProcess::~AppProcess()
{
    stop();
}

void AppProcess::read()
{
    output += QString::fromUtf8(process.readAllStandardOutput());
}

bool AppProcess::waitFor(const QString &fragment, int timeoutMs)
{
    return !waitForAny({ fragment }, timeoutMs).isNull();
}

QString AppProcess::waitForAny(const QStringList &fragments, int timeoutMs)
{
    const auto found = [this, &fragments]() -> QString {
        for (const QString &fragment : fragments) {
            if (output.contains(fragment))
                return fragment;
        }
        return QString();
    };
    QElapsedTimer clock;
    clock.start();
    while (found().isNull()) {
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning) {
            read();
            return found();
        }
        QTest::qWait(20);
    }
    return found();
}

int AppProcess::count(const QString &fragment) const
{
    return output.count(fragment);
}

namespace {

QRegularExpression reportOf(const QString &name)
{
    return QRegularExpression(
        QStringLiteral("\\[Host\\] widget %1 at (-?\\d+),(-?\\d+) (\\d+)x(\\d+)(?: text \"(.*)\")?$")
            .arg(QRegularExpression::escape(name)),
        QRegularExpression::MultilineOption);
}

} // namespace

int AppProcess::widgetReports(const QString &name) const
{
    int seen = 0;
    for (auto it = reportOf(name).globalMatch(output); it.hasNext(); it.next())
        ++seen;
    return seen;
}

QRect AppProcess::waitForWidget(const QString &name, int count, int timeoutMs, QString *text)
{
    const QRegularExpression report = reportOf(name);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        QRegularExpressionMatch last;
        int seen = 0;
        for (auto it = report.globalMatch(output); it.hasNext();) {
            last = it.next();
            ++seen;
        }
        if (seen >= count) {
            if (text)
                *text = last.captured(5);
            return QRect(
                last.captured(1).toInt(), last.captured(2).toInt(), last.captured(3).toInt(), last.captured(4).toInt());
        }
        if (clock.elapsed() > timeoutMs || process.state() == QProcess::NotRunning)
            return QRect();
        QTest::qWait(20);
    }
}

void AppProcess::stop()
{
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
        process.waitForFinished(5000);
    }
}
