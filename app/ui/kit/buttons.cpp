/*
 * Paints the kit's buttons directly instead of leaving them to the style. Free helpers draw the
 * shared parts: an icon on an optional disc, the focus ring, the theme's hover and press washes,
 * and an event filter that repaints a widget when its interaction state changes. FilledButton,
 * TextButton and IconButton each paint a shape, then a wash in their own ink from stateWash, then
 * the caption or icon, then the focus ring. An unset colour is resolved from the current theme or
 * palette at paint time, so these buttons follow theme changes without storing them.
 */
#include "ui/kit/buttons.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/progress_circle.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace quillane::ui {
namespace {

// An invalid colour means unset, so the fallback is read on every call instead of being stored.
QColor pick(const QColor &chosen, const QColor &fallback)
{
    return chosen.isValid() ? chosen : fallback;
}

QColor faded(QColor color, qreal factor)
{
    color.setAlphaF(color.alphaF() * factor);
    return color;
}

// A light wash over a pressed or hovered button; transparent otherwise.
QColor stateWash(const QAbstractButton &button, const QColor &ink)
{
    if (!button.isEnabled())
        return Qt::transparent;
    // A held press outranks hover, at 16% of the ink's alpha against 8%; a disabled button gets no
    // wash at all.
    if (button.isDown())
        return faded(ink, 0.16);
    if (button.underMouse())
        return faded(ink, 0.08);
    return Qt::transparent;
}

void paintState(QPainter &painter, const QPainterPath &shape, const QAbstractButton &button, const QColor &ink)
{
    const QColor wash = stateWash(button, ink);
    // A fully transparent wash is skipped rather than filled.
    if (wash.alpha() > 0)
        painter.fillPath(shape, wash);
}

// The caption centred in area: the button's icon (when it has one), a 4-pixel
// gap and the text.
void paintCaption(QPainter &painter, const QAbstractButton &button, const QRectF &area, const QColor &ink)
{
    painter.setPen(ink);
    painter.setFont(button.font());
    if (button.icon().isNull()) {
        painter.drawText(area, Qt::AlignCenter, button.text());
        return;
    }
    const QSize size = button.iconSize();
    // The icon and text are centred as one block. With an 18-pixel icon and 60 pixels of text the
    // block is 82 wide, so the icon starts 41 left of the centre.
    const qreal width = size.width() + 4 + button.fontMetrics().horizontalAdvance(button.text());
    const QRectF iconRect(
        area.center().x() - width / 2, area.center().y() - size.height() / 2.0, size.width(), size.height());
    // The icon takes the caption's colour, so both read alike on every ground.
    QPixmap picture = button.icon().pixmap(size, painter.device()->devicePixelRatioF());
    {
        QPainter tint(&picture);
        // SourceIn keeps the icon's alpha and replaces its colour with ink. The inner painter must
        // end before the pixmap is drawn, which is why it sits in its own braces.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(picture.rect(), ink);
    }
    painter.drawPixmap(iconRect.toAlignedRect(), picture);
    QRectF textArea = area;
    // The text starts 4 pixels after the icon and is left-aligned, so it stays next to the icon
    // rather than recentring on its own.
    textArea.setLeft(iconRect.right() + 4);
    painter.drawText(textArea, Qt::AlignVCenter | Qt::AlignLeft, button.text());
}

// The width an icon adds to a caption (with its gap); 0 without one.
int iconWidth(const QAbstractButton &button)
{
    // Both size hints add this width, matching the 4-pixel gap paintCaption leaves.
    return button.icon().isNull() ? 0 : button.iconSize().width() + 4;
}

} // namespace

void paintIconDisc(QPainter &painter, const QRectF &disc, const QString &iconName, qreal iconSize, const QColor &ground,
    const QColor &ink, std::optional<qreal> cornerRadius)
{
    // Saving and restoring keep the caller's pen, brush and hints. A ground with zero alpha draws
    // nothing, leaving only the icon.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (ground.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ground);
        if (cornerRadius)
            painter.drawRoundedRect(disc, *cornerRadius, *cornerRadius);
        else
            painter.drawEllipse(disc);
    }
    QRectF icon(0, 0, iconSize, iconSize);
    icon.moveCenter(disc.center());
    MaterialIcons::paint(painter, icon, iconName, ink);
    painter.restore();
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The theme is read at paint time, so the ring follows a cross-fade.
    painter.setPen(QPen(ThemeController::instance().current().primary, 2));
    painter.setBrush(Qt::NoBrush);
    // The 1-pixel inset keeps the 2-pixel pen, which is centred on the path, inside rect.
    painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
    painter.restore();
}

// Same precedence as stateWash, but it returns the theme's fixed washes rather than a fraction of
// the control's ink.
QColor interactionWash(bool enabled, bool pressed, bool hovered)
{
    if (!enabled)
        return Qt::transparent;
    const AppTheme &theme = ThemeController::instance().current();
    if (pressed)
        return theme.pressWash;
    if (hovered)
        return theme.hoverWash;
    return Qt::transparent;
}

namespace {

// An event filter parented to the watched widget, so it is deleted along with that widget. The
// painted widget is held through a QPointer and skipped once it is gone.
class InteractionRepaint final : public QObject {
public:
    InteractionRepaint(QWidget *widget, QWidget *painted)
        : QObject(widget)
        , _painted(painted)
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (_painted)
                _painted->update();
            break;
        default:
            break;
        }
        // Returns false so the watched widget still receives every event.
        return false;
    }

private:
    QPointer<QWidget> _painted;
};

} // namespace

void repaintOnInteraction(QWidget *widget, QWidget *painted)
{
    // Ownership passes to widget through the QObject parent, so the result does not need to be
    // kept.
    new InteractionRepaint(widget, painted ? painted : widget);
}

FilledButton::FilledButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
    , _spinner(new ProgressCircle(20, 2, Qt::white, this))
{
    setAutoDefault(false);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::textFont(TextStyle::labelLarge));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    _spinner->hide();
}

void FilledButton::setColors(const QColor &background, const QColor &foreground)
{
    _background = background;
    _foreground = foreground;
    update();
}

QColor FilledButton::background() const
{
    return pick(_background, ThemeController::instance().current().primary);
}

QColor FilledButton::foreground() const
{
    return pick(_foreground, ThemeController::instance().current().onPrimary);
}

void FilledButton::setLoading(bool loading)
{
    // Loading also disables the button. Clearing it enables the button again, whatever its enabled
    // state was before.
    _loading = loading;
    setEnabled(!loading);
    _spinner->setVisible(loading);
    update();
}

QSize FilledButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // Adds 24 pixels of padding on each side of the caption and fixes the height at 48, of which
    // paintEvent fills 40.
    return QSize(text.width() + iconWidth(*this) + 48, 48);
}

void FilledButton::resizeEvent(QResizeEvent *event)
{
    QPushButton::resizeEvent(event);
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

void FilledButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pill is inset 4 pixels top and bottom, so a 48-pixel button draws a 40-pixel pill with
    // radius 20.
    const QRectF area = QRectF(rect()).adjusted(0, 4, 0, -4);
    const qreal radius = area.height() / 2;
    QPainterPath shape;
    shape.addRoundedRect(area, radius, radius);
    // A busy button keeps its colour; a disabled one fades.
    const QColor fill = isEnabled() || _loading ? background() : faded(background(), 0.38);
    painter.fillPath(shape, fill);
    paintState(painter, shape, *this, foreground());
    if (!_loading)
        paintCaption(painter, *this, area, isEnabled() ? foreground() : faded(foreground(), 0.6));
    if (hasFocus())
        paintFocusRing(painter, area, radius);
}

TextButton::TextButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setAutoDefault(false);
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setFont(AppTheme::textFont(TextStyle::labelLarge));
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void TextButton::setColor(const QColor &color)
{
    _color = color;
    update();
}

QColor TextButton::color() const
{
    return pick(_color, ThemeController::instance().current().primary);
}

QSize TextButton::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    // 12 pixels of padding on each side and a height of 40.
    return QSize(text.width() + iconWidth(*this) + 24, 40);
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    QPainterPath shape;
    shape.addRoundedRect(area, area.height() / 2, area.height() / 2);
    paintState(painter, shape, *this, color());
    paintCaption(painter, *this, area, isEnabled() ? color() : faded(color(), 0.38));
    if (hasFocus())
        paintFocusRing(painter, area, area.height() / 2);
}

IconButton::IconButton(const QString &iconName, int iconSize, QWidget *parent)
    : QToolButton(parent)
    , _iconName(iconName)
    , _iconSize(iconSize)
{
    setAutoRaise(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void IconButton::setIconName(const QString &name)
{
    _iconName = name;
    update();
}

void IconButton::setColor(const QColor &color)
{
    _color = color;
    update();
}

QColor IconButton::color() const
{
    // The palette is read at paint time, so an unset colour follows palette changes.
    return pick(_color, palette().color(QPalette::ButtonText));
}

void IconButton::setPadding(int padding)
{
    _padding = padding;
    updateGeometry();
    update();
}

void IconButton::setGround(const QColor &ground)
{
    _ground = ground;
    update();
}

QSize IconButton::sizeHint() const
{
    // Square, with padding on both sides: a 24 icon with padding 8 gives 40 by 40.
    return QSize(_iconSize + 2 * _padding, _iconSize + 2 * _padding);
}

void IconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    // The ground disc is drawn first, at full size. The hover or press wash then goes on top as
    // paintIconDisc's own ground, so it shows only while the button is hovered or pressed.
    if (_ground.isValid()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(_ground);
        painter.drawEllipse(area);
    }
    paintIconDisc(
        painter, area, _iconName, _iconSize, stateWash(*this, color()), isEnabled() ? color() : faded(color(), 0.38));
    if (hasFocus())
        paintFocusRing(painter, area, qMin(area.width(), area.height()) / 2);
}

} // namespace quillane::ui
