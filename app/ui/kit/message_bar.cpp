/*
 * Shows one bar per host window, a full-width strip 48 pixels high pinned to the window's bottom
 * edge. show() climbs from the caller to its host window, reuses the bar already parented there or
 * creates one, then sets the text, places and raises the bar, and starts a single-shot timer that
 * hides it. The bar filters its window's events to follow resizes and to stay above children added
 * later, and it recolours when the theme changes.
 */
#include "ui/kit/message_bar.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/plain_text.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace quillane::ui {
namespace {
constexpr int barHeight = 48;
}

QWidget *MessageBar::hostWindow(QWidget *context)
{
    QWidget *window = context ? context->window() : nullptr;
    // Climbs out of dialogs and popups to the window that owns them; a dialog or popup with no
    // parent is its own host.
    while (window && (qobject_cast<QDialog *>(window) || window->windowType() == Qt::Popup) && window->parentWidget())
        window = window->parentWidget()->window();
    return window;
}

MessageBar *MessageBar::current(QWidget *context)
{
    QWidget *window = hostWindow(context);
    if (!window)
        return nullptr;
    // Only a direct child of the host counts, and a bar that is hidden is reported as none.
    auto *bar = window->findChild<MessageBar *>(QString(), Qt::FindDirectChildrenOnly);
    return bar && bar->isVisible() ? bar : nullptr;
}

MessageBar *MessageBar::show(QWidget *context, const QString &text, int durationMs)
{
    QWidget *window = hostWindow(context);
    if (!window)
        return nullptr;
    auto *bar = window->findChild<MessageBar *>(QString(), Qt::FindDirectChildrenOnly);
    // A bar is kept after it hides and is reused, so show() creates at most one per host window.
    if (!bar)
        bar = new MessageBar(window);
    bar->showText(text, durationMs);
    return bar;
}

MessageBar::MessageBar(QWidget *window)
    : QWidget(window)
    , _label(plainLabel(QString(), this))
    , _timer(new QTimer(this))
{
    setObjectName(QStringLiteral("messageBar"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->addWidget(_label);
    _label->setFont(AppTheme::textFont(TextStyle::bodyMedium));
    // A single-shot timer hides the bar; restarting it in showText drops any earlier countdown.
    _timer->setSingleShot(true);
    connect(_timer, &QTimer::timeout, this, &QWidget::hide);
    // Watches the host window for resizes and for new children, which eventFilter handles.
    window->installEventFilter(this);
    applyColours();
    connect(&ThemeController::instance(), &ThemeController::changed, this, &MessageBar::applyColours);
}

void MessageBar::applyColours()
{
    QPalette labelPalette = _label->palette();
    labelPalette.setColor(QPalette::WindowText, ThemeController::instance().current().onInverseSurface);
    _label->setPalette(labelPalette);
    update();
}

QString MessageBar::text() const
{
    return _label->text();
}

void MessageBar::showText(const QString &text, int durationMs)
{
    _label->setText(shownText(text));
    place();
    QWidget::show();
    raise();
    // start() restarts a running timer, so a replacing message gets its full duration.
    _timer->start(durationMs);
}

void MessageBar::place()
{
    const QWidget *window = parentWidget();
    // A strip across the window's full width at its bottom: an 800 by 600 window gives geometry
    // (0, 552, 800, 48).
    setGeometry(0, window->height() - barHeight, window->width(), barHeight);
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The raise waits for the event loop so it runs after the new child is set up, which keeps the
    // visible bar above that child.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && isVisible())
        QTimer::singleShot(0, this, [this] { raise(); });
    return QWidget::eventFilter(watched, event);
}

void MessageBar::paintEvent(QPaintEvent *)
{
    const AppTheme &theme = ThemeController::instance().current();
    QPainter painter(this);
    painter.fillRect(rect(), theme.inverseSurface);
}

} // namespace quillane::ui
