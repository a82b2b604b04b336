/*
 * Implements the theme button and its drop-down menu. The menu is rebuilt each time it is about to
 * show, so the bold entry and coloured icon match the mode at that moment. Each entry is a
 * QWidgetAction whose widget, an EntryGround, paints the hover and press washes; the button
 * filters those widgets' mouse releases to trigger their action, and each action calls choose,
 * which starts the provider's setThemeMode without waiting for it. The button paints a round wash,
 * the current mode's icon and a focus ring, and repaints whenever the provider reports a change.
 */
#include "screens/common/theme_toggle.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/ui_tasks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace quillane::ui {
namespace {

struct Entry {
    AppThemeMode mode;
    QString text;
    // An empty subtitle means the entry has a single line.
    QString subtitle;
};

// The ground of a menu entry: the theme's hover wash while it is the menu's
// active entry (under the pointer, or reached with the arrow keys), its press
// wash while a press on it is held.
class EntryGround final : public QWidget {
public:
    EntryGround(QMenu *menu, QAction *action)
        : _menu(menu)
        , _action(action)
    {
        // Without WA_Hover, Qt sends no HoverEnter or HoverMove events for event() to see.
        setAttribute(Qt::WA_Hover); // the menu makes the entry under the pointer active
        // Every entry repaints when the menu's active entry changes, so the one that lost it drops
        // its wash.
        connect(menu, &QMenu::hovered, this, [this] { update(); });
        repaintOnInteraction(this);
    }

protected:
    bool event(QEvent *event) override
    {
        // The pointer on an entry makes it the menu's active one (the keys go on from there).
        if ((event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverMove) && _menu
            && _menu->activeAction() != _action)
            _menu->setActiveAction(_action);
        // Pressed from the press until the release, or until the pointer leaves, which drops the
        // press wash.
        if (event->type() == QEvent::MouseButtonPress)
            _pressed = true;
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave)
            _pressed = false;
        return QWidget::event(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const bool active = _menu && _menu->activeAction() == _action;
        const QColor wash = interactionWash(true, _pressed, active);
        // A fully transparent wash leaves nothing to paint.
        if (wash.alpha() == 0)
            return;
        QPainter painter(this);
        painter.fillRect(rect(), wash);
    }

private:
    // QPointers, as buildMenu's clear() can delete the menu's actions while a widget still refers
    // to them.
    QPointer<QMenu> _menu;
    QPointer<QAction> _action;
    bool _pressed = false;
};

// One menu entry: an icon, then the text (and for Auto its line beneath).
QWidget *entryWidget(const Entry &entry, bool current, QMenu *menu, QAction *action)
{
    // Colours are read once here; the menu is rebuilt at each showing, so they match the theme
    // shown then.
    const AppTheme &theme = ThemeController::instance().current();
    auto *widget = new EntryGround(menu, action);
    widget->setObjectName(QStringLiteral("themeEntry_") + appThemeModeName(entry.mode));
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(12, 8, 16, 8);
    row->setSpacing(12);
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("icon"));
    // The current entry's icon takes the primary colour, the others onSurface; the colour is also
    // kept as a property, since the pixmap cannot be asked for it.
    const QColor iconColor = current ? theme.primary : theme.onSurface;
    icon->setPixmap(
        MaterialIcons::pixmap(ThemeToggle::iconNameFor(entry.mode), 24, iconColor, widget->devicePixelRatioF()));
    icon->setProperty("iconColor", iconColor);
    row->addWidget(icon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    auto *text = new QLabel(entry.text);
    text->setObjectName(QStringLiteral("text"));
    QFont font = AppTheme::textFont(TextStyle::bodyLarge);
    font.setWeight(current ? QFont::Bold : QFont::Normal);
    text->setFont(font);
    texts->addWidget(text);
    if (!entry.subtitle.isEmpty()) {
        auto *subtitle = new QLabel(entry.subtitle);
        // The subtitle copies the text's font but at normal weight and 11 pixels, so a current
        // entry's bold does not reach it.
        QFont small = font;
        small.setWeight(QFont::Normal);
        small.setPixelSize(11);
        subtitle->setFont(small);
        QPalette palette = subtitle->palette();
        QColor faded = theme.onSurface;
        // The subtitle is onSurface at 60% opacity.
        faded.setAlphaF(0.6);
        palette.setColor(QPalette::WindowText, faded);
        subtitle->setPalette(palette);
        texts->addWidget(subtitle);
    }
    row->addLayout(texts);
    // The menu is as wide as its widest entry: the others keep their icon and
    // text at the start and leave the room at their end.
    row->addStretch(1);
    return widget;
}

} // namespace

ThemeToggle::ThemeToggle(ThemeProvider &theme, SettingsSource settings, QWidget *parent)
    : QToolButton(parent)
    , _theme(&theme)
    , _settings(std::move(settings))
    , _menu(new QMenu(this))
{
    setToolTip(QStringLiteral("Theme Settings"));
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setPopupMode(QToolButton::InstantPopup);
    setMenu(_menu);
    connect(_menu, &QMenu::aboutToShow, this, &ThemeToggle::buildMenu);
    connect(&theme, &ThemeProvider::changed, this, qOverload<>(&QWidget::update));
}

QString ThemeToggle::iconNameFor(AppThemeMode mode)
{
    switch (mode) {
    case AppThemeMode::light:
        return QStringLiteral("wb_sunny");
    case AppThemeMode::dark:
        return QStringLiteral("brightness_2");
    case AppThemeMode::auto_:
        break;
    }
    return QStringLiteral("brightness_auto");
}

QMenu *ThemeToggle::buildMenu()
{
    // clear() deletes the previous actions the menu owns, and their widgets with them.
    _menu->clear();
    // With the provider gone, Auto is marked as the current entry.
    const AppThemeMode current = _theme ? _theme->themeMode() : AppThemeMode::auto_;
    const Entry entries[] = {
        { AppThemeMode::light, QStringLiteral("Light"), QString() },
        { AppThemeMode::dark, QStringLiteral("Dark"), QString() },
        { AppThemeMode::auto_, QStringLiteral("Auto"), QStringLiteral("Based on time of day") },
    };
    for (const Entry &entry : entries) {
        auto *action = new QWidgetAction(_menu);
        // The widget gets its action so EntryGround can compare it with the menu's active action.
        action->setDefaultWidget(entryWidget(entry, entry.mode == current, _menu, action));
        action->setText(entry.text);
        const AppThemeMode mode = entry.mode;
        // The mode is captured by value; choosing the current entry calls setThemeMode all the
        // same.
        connect(action, &QAction::triggered, this, [this, mode] { choose(mode); });
        action->defaultWidget()->installEventFilter(this);
        // The property lets eventFilter find the action of the widget that was clicked.
        action->defaultWidget()->setProperty("themeAction", QVariant::fromValue<QObject *>(action));
        _menu->addAction(action);
    }
    return _menu;
}

bool ThemeToggle::eventFilter(QObject *watched, QEvent *event)
{
    // A click on an entry's widget chooses its entry.
    if (event->type() == QEvent::MouseButtonRelease) {
        if (auto *action = qobject_cast<QAction *>(watched->property("themeAction").value<QObject *>())) {
            // The menu closes before the action fires, and returning true consumes the release.
            _menu->close();
            action->trigger();
            return true;
        }
    }
    return QToolButton::eventFilter(watched, event);
}

void ThemeToggle::choose(AppThemeMode mode)
{
    // Nothing happens once the provider is gone.
    if (!_theme)
        return;
    // Without a settings source, setThemeMode gets no settings; its task runs detached.
    startDetached(_theme->setThemeMode(mode, _settings ? _settings() : std::nullopt));
}

void ThemeToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown() || underMouse()) {
        QColor wash = palette().color(QPalette::ButtonText);
        // The button-text colour at 16% while pressed and 8% while the pointer is over it.
        wash.setAlphaF(isDown() ? 0.16 : 0.08);
        painter.setPen(Qt::NoPen);
        painter.setBrush(wash);
        painter.drawEllipse(QRectF(rect()));
    }
    QRectF iconRect(0, 0, 24, 24);
    // A 24×24 icon centred: in the 40×40 size hint it leaves 8 pixels on each side.
    iconRect.moveCenter(QRectF(rect()).center());
    MaterialIcons::paint(painter, iconRect, currentIconName(), palette().color(QPalette::ButtonText));
    if (hasFocus())
        paintFocusRing(painter, rect(), qMin(width(), height()) / 2.0);
}

} // namespace quillane::ui
