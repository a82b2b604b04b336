#pragma once

#include <QImage>
#include <QTest>
#include <QWidget>
#include <QWindow>

// How a control looks at rest, with the pointer on it, pressed and with the
// keyboard focus, each grabbed after the window system's own events (the
// pointer moved there, the button pressed there). Header-only, for the GUI
// tests; the control's window must be shown and active.
struct ControlLooks {
    QImage rest, hovered, pressed, focused;
};

inline ControlLooks looksOf(QWidget *control)
{
    QWindow *window = control->window()->windowHandle();
    const QPoint centre = control->mapTo(control->window(), control->rect().center());
    const QPoint away(0, control->window()->height() - 1);
    ControlLooks looks;
    control->clearFocus();
    QTest::mouseMove(window, away);
    looks.rest = control->grab().toImage();
    QTest::mouseMove(window, centre);
    looks.hovered = control->grab().toImage();
    QTest::mousePress(window, Qt::LeftButton, {}, centre);
    looks.pressed = control->grab().toImage();
    QTest::mouseRelease(window, Qt::LeftButton, {}, centre);
    QTest::mouseMove(window, away);
    control->clearFocus();
    control->setFocus(Qt::TabFocusReason);
    looks.focused = control->grab().toImage();
    control->clearFocus();
    return looks;
}

// Whether the picture holds this colour (the focus ring's, say) somewhere.
inline bool holdsColour(const QImage &image, const QColor &colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                return true;
    return false;
}
