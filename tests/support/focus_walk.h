#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QButtonGroup>
#include <QList>
#include <QRect>
#include <QSet>
#include <QStringList>
#include <QTest>
#include <QWidget>

// Keyboard focus traversal as a person walks it. Header-only, for the GUI tests.

// The widget that has the keyboard focus in start's window.
inline QWidget *focusIn(QWidget *start)
{
    return start->window()->focusWidget();
}

// Presses Tab (Shift+Tab when backwards) on the focused widget, starting
// from `start`, until the focus comes back to `start` or stops moving (at
// most 64 presses). Gives the widgets that took the focus, in order, `start`
// first; a focus that never came back ends the list with a null.
inline QList<QWidget *> focusWalk(QWidget *start, bool backwards = false)
{
    QList<QWidget *> walked { start };
    start->setFocus(Qt::OtherFocusReason);
    for (int press = 0; press < 64; ++press) {
        QWidget *from = focusIn(start);
        QTest::keyClick(
            from, backwards ? Qt::Key_Backtab : Qt::Key_Tab, backwards ? Qt::ShiftModifier : Qt::NoModifier);
        QWidget *to = focusIn(start);
        if (to == start)
            return walked;
        if (to == from)
            break;
        walked.append(to);
    }
    walked.append(nullptr);
    return walked;
}

// Where a widget lies in its window; for a list or grid, where its current item lies.
inline QRect rectInWindow(const QWidget *widget)
{
    if (const auto *view = qobject_cast<const QAbstractItemView *>(widget)) {
        if (view->currentIndex().isValid()) {
            const QRect item = view->visualRect(view->currentIndex());
            return QRect(view->viewport()->mapTo(widget->window(), item.topLeft()), item.size());
        }
    }
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

// Whether b comes after a in reading order: further right on the same line
// (each one's middle within the other's height), else further down.
inline bool readsAfter(const QWidget *a, const QWidget *b)
{
    const QRect ra = rectInWindow(a);
    const QRect rb = rectInWindow(b);
    const bool sameLine = (ra.center().y() >= rb.top() && ra.center().y() <= rb.bottom())
        || (rb.center().y() >= ra.top() && rb.center().y() <= ra.bottom());
    return sameLine ? rb.center().x() > ra.center().x() : rb.center().y() > ra.center().y();
}

// The first pair of a walk that is out of reading order, as text; empty when
// the whole walk reads in order (the step from the last back to the first
// is not judged).
inline QString readingOrderFault(const QList<QWidget *> &walk)
{
    const auto name = [](const QWidget *w) -> QString {
        if (!w)
            return QStringLiteral("(the focus did not come back)");
        const QString text = w->property("text").toString();
        return QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName()
            + (text.isEmpty() ? QString() : QStringLiteral(" \"") + text + QLatin1Char('"'));
    };
    for (qsizetype i = 0; i + 1 < walk.size(); ++i) {
        if (!walk[i + 1] || !readsAfter(walk[i], walk[i + 1])) {
            QStringList all;
            for (const QWidget *w : walk)
                all.append(name(w));
            return name(walk[i]) + QStringLiteral(" -> ") + name(walk[i + 1]) + QStringLiteral(" in ")
                + all.join(QStringLiteral(", "));
        }
    }
    return QString();
}

// The controls inside root that Tab can reach: shown, enabled, taking the
// focus by Tab; the one nearest the top left first.
inline QList<QWidget *> tabStops(QWidget *root)
{
    QList<QWidget *> stops;
    for (QWidget *widget : root->findChildren<QWidget *>()) {
        if (!widget->isVisible() || !widget->isEnabled() || !(widget->focusPolicy() & Qt::TabFocus)
            || widget->focusProxy())
            continue;
        // An exclusive group of buttons is one stop, at its checked button.
        const auto *button = qobject_cast<QAbstractButton *>(widget);
        if (button && button->group() && button->group()->exclusive() && !button->isChecked())
            continue;
        stops.append(widget);
    }
    std::stable_sort(stops.begin(), stops.end(), [](const QWidget *a, const QWidget *b) {
        const QRect ra = rectInWindow(a);
        const QRect rb = rectInWindow(b);
        return ra.top() != rb.top() ? ra.top() < rb.top() : ra.left() < rb.left();
    });
    return stops;
}

// Tab from the first stop walks every stop in reading order and comes back
// to it; Shift+Tab walks the same round the other way.
inline void verifyTabRound(const QList<QWidget *> &stops)
{
    QVERIFY(!stops.isEmpty());
    const QList<QWidget *> walk = focusWalk(stops.first());
    QVERIFY2(readingOrderFault(walk).isEmpty(), qPrintable(readingOrderFault(walk)));
    QCOMPARE(QSet<QWidget *>(walk.begin(), walk.end()), QSet<QWidget *>(stops.begin(), stops.end()));
    QList<QWidget *> back { walk.first() };
    for (qsizetype i = walk.size() - 1; i > 0; --i)
        back.append(walk[i]);
    QCOMPARE(focusWalk(stops.first(), true), back);
}
