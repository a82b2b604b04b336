/*
 * Provides two small dashboard widgets set on a glass panel: SensorPill shows an icon, value and
 * label for a top sensor and pulses the icon while highlighted, and TopSensorsEditButton is a
 * focusable pencil button that emits clicked. inGlass places content inside a GlassContainer that
 * fills the holder and follows theme changes; the button's ButtonGlass also paints hover, press
 * and focus over the panel. A pill's Content reads the pill's look to size and paint itself, and a
 * highlighted pill repaints only its icon column on each PulseClock tick.
 */
#include "ui/grid/dashboard_components.h"

#include "ui/kit/app_theme.h"
#include "ui/kit/buttons.h"
#include "ui/kit/glass_container.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/pulse_clock.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace quillane {

namespace {

QFont pixelFont(int pixels, QFont::Weight weight)
{
    QFont font;
    // Sizes are set in pixels, matching the pixel geometry that sizeHint and paintEvent lay out.
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

// The glass of the edit button, with the button's hover and press washes and
// its focus ring over the panel.
class ButtonGlass final : public ui::GlassContainer {
public:
    ButtonGlass(QWidget *content, TopSensorsEditButton *button)
        : GlassContainer(content, QMargins(12, 8, 12, 8), ui::ThemeController::instance().current().card)
        , _button(button)
    {
        ui::repaintOnInteraction(button, this);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        // Base glass first, then the interaction wash over the same rounded panel, then the focus
        // ring on top.
        GlassContainer::paintEvent(event);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF panel(panelRect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::interactionWash(_button->isEnabled(), _button->isPressed(), _button->underMouse()));
        painter.drawRoundedRect(panel, radius, radius);
        if (_button->hasFocus())
            ui::paintFocusRing(painter, panel, radius);
    }

private:
    TopSensorsEditButton *_button;
};

QWidget *inGlass(QWidget *content, QWidget *holder, ui::GlassContainer **glass, bool asButton = false)
{
    // Gives holder a margin-free layout whose only widget is the glass, stores the new container
    // through glass and returns content unchanged; asButton relies on holder being a
    // TopSensorsEditButton because of the static_cast.
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    if (asButton)
        *glass = new ButtonGlass(content, static_cast<TopSensorsEditButton *>(holder));
    else
        *glass
            = new ui::GlassContainer(content, QMargins(12, 8, 12, 8), ui::ThemeController::instance().current().card);
    layout->addWidget(*glass);
    // The glass is the connection's context, so the connection ends when the glass is destroyed;
    // the lambda captures the pointer itself because glass may point to the caller's local
    // variable.
    QObject::connect(&ui::ThemeController::instance(), &ui::ThemeController::changed, *glass,
        [g = *glass] { g->setColor(ui::ThemeController::instance().current().card); });
    return content;
}

} // namespace

class SensorPill::Content final : public QWidget {
public:
    explicit Content(SensorPill *pill)
        : _pill(pill)
    {
    }

    QSize sizeHint() const override
    {
        const QFontMetrics value(pixelFont(14, QFont::Bold));
        const QFontMetrics label(pixelFont(11, QFont::Normal));
        const int text
            = qMax(value.horizontalAdvance(_pill->look().value), label.horizontalAdvance(_pill->look().label));
        // A 20 px icon, an 8 px gap, then the wider of value and label text; the height is the two
        // text lines or the icon, whichever is taller, so text widths of 40 and 56 give a width of
        // 84.
        return { 20 + 8 + text, qMax(20, value.height() + label.height()) };
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The icon is centred vertically in x 0 to 20; opacity is set inside save/restore so the
        // text below stays opaque.
        const QRectF icon(0, (height() - 20) / 2.0, 20, 20);
        painter.save();
        painter.setOpacity(_pill->iconOpacity());
        ui::MaterialIcons::paintCached(painter, icon, _pill->look().icon, _pill->iconColor());
        painter.restore();
        // Each paint of a highlighted icon asks the shared clock to keep running, so the pulse
        // goes on while the pill is being drawn.
        if (_pill->look().isHighlighted)
            PulseClock::shared().keepRunning();
        // A pulse tick repaints the icon only.
        if (event->rect().right() < 28)
            return;
        // Text begins at x 28, the 20 px icon plus the 8 px gap, and the value and label lines are
        // centred vertically as one block.
        const ui::AppTheme &theme = ui::ThemeController::instance().current();
        const QFont valueFont = pixelFont(14, QFont::Bold);
        const QFont labelFont = pixelFont(11, QFont::Normal);
        const int valueHeight = QFontMetrics(valueFont).height();
        // For a height of 40 with value and label lines of 17 and 13 px, top is 5.
        const int top = (height() - valueHeight - QFontMetrics(labelFont).height()) / 2;
        painter.setFont(valueFont);
        painter.setPen(theme.textPrimary);
        painter.drawText(
            QRect(28, top, width() - 28, valueHeight), Qt::AlignLeft | Qt::AlignVCenter, _pill->look().value);
        painter.setFont(labelFont);
        painter.setPen(ui::theme().muted);
        painter.drawText(QRect(28, top + valueHeight, width() - 28, height() - top - valueHeight),
            Qt::AlignLeft | Qt::AlignTop, _pill->look().label);
    }

private:
    SensorPill *_pill;
};

SensorPill::SensorPill(const topsensors::PillLook &look, QWidget *parent)
    : QWidget(parent)
    , _look(look)
    , _pulseStart(PulseClock::shared().now())
    , _content(new Content(this))
{
    setObjectName(QStringLiteral("sensorPill"));
    inGlass(_content, this, &_glass);
    connect(&PulseClock::shared(), &PulseClock::tick, this, &SensorPill::onTick);
}

void SensorPill::setLook(const topsensors::PillLook &look)
{
    // Equal looks change nothing; a change of highlight restarts the pulse phase, and only value
    // or label changes alter the size hint, so only then is geometry updated.
    if (look == _look)
        return;
    if (look.isHighlighted != _look.isHighlighted)
        _pulseStart = PulseClock::shared().now();
    const bool resize = look.value != _look.value || look.label != _look.label;
    _look = look;
    if (resize)
        _content->updateGeometry();
    _content->update();
}

qreal SensorPill::iconOpacity() const
{
    // Opacity follows the time since the highlight began; unhighlighted icons are fully opaque.
    return _look.isHighlighted ? PulseClock::opacityAfter(PulseClock::shared().now() - _pulseStart) : 1.0;
}

QColor SensorPill::iconColor() const
{
    if (!_look.isHighlighted)
        return ui::theme().accent;
    // Highlighted icons use the look's colour when it has one, else the red from topsensors.
    return _look.highlightColor.value_or(topsensors::red());
}

void SensorPill::onTick()
{
    // Hidden or unhighlighted pills skip the tick; the update covers only the 20 px icon column,
    // which the paint's early return relies on to stop before the text.
    if (_look.isHighlighted && isVisible())
        _content->update(QRect(0, 0, 20, _content->height()));
}

TopSensorsEditButton::TopSensorsEditButton(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("topSensorsEditButton"));
    setToolTip(QStringLiteral("Edit top sensors"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    auto *icon = new QWidget;
    icon->setFixedSize(18, 18);
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::GlassContainer *glass = nullptr;
    inGlass(icon, this, &glass, true);
    // Icon and glass both let mouse events through, so presses reach the button and its own
    // handlers run.
    glass->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The pencil, painted by a small filter on the icon widget.
    class Painter final : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::Paint) {
                auto *widget = static_cast<QWidget *>(watched);
                QPainter painter(widget);
                ui::MaterialIcons::paint(painter, QRectF(widget->rect()), QStringLiteral("edit"), ui::theme().accent);
                return true;
            }
            return false;
        }
    };
    // The filter is parented to the icon, so it lives exactly as long as the icon; returning true
    // for Paint replaces the icon widget's own painting.
    icon->installEventFilter(new Painter(icon));
}

void TopSensorsEditButton::mousePressEvent(QMouseEvent *event)
{
    // Press only records the state for the wash; clicked waits for the release.
    if (event->button() == Qt::LeftButton)
        _pressed = true;
}

void TopSensorsEditButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Releasing outside the button clears the press but emits nothing; releases of other buttons
    // leave _pressed as it is.
    _pressed = false;
    if (rect().contains(event->position().toPoint()))
        Q_EMIT clicked();
}

void TopSensorsEditButton::keyPressEvent(QKeyEvent *event)
{
    // Return and Select activate the button from the keyboard; other keys go to QWidget's default
    // handling.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Select) {
        Q_EMIT clicked();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace quillane
