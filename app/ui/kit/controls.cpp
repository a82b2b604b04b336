/*
 * Provides small layout and label helpers and a set of self-painted controls: an icon disc, a
 * toggle switch, icon buttons with and without a caption, a solid button and a chip. A label's
 * colour is either fixed or tied to a theme role through a LabelColour helper object that lives as
 * the label's child and reapplies the role on each ThemeController::changed. Each clickable
 * control calls repaintOnInteraction so hover, press and focus changes redraw it. Each one paints
 * its ground, then the theme's interaction wash, the focus ring and its content, reading accent
 * and palette colours at paint time.
 */
#include "ui/kit/controls.h"

#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/wrapping_label.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace quillane::ui {

namespace {

// A label's colour role; it repaints the label's text whenever the theme changes.
class LabelColour : public QObject {
public:
    // Parented to the label, so it is destroyed with the label and its connection ends then. The
    // constructor does not paint, so callers call apply() once themselves.
    LabelColour(QLabel *label, ThemeRole role)
        : QObject(label)
        , _label(label)
        , _role(role)
    {
        connect(&ThemeController::instance(), &ThemeController::changed, this, &LabelColour::apply);
    }

    void setRole(ThemeRole role)
    {
        _role = role;
        apply();
    }

    // Reads the role from the theme shown right now, mid-fade colours included.
    void apply() { paintLabel(_label, theme().*_role); }

    static void paintLabel(QLabel *label, const QColor &color)
    {
        // Both WindowText and Text are set, so the colour holds whichever of the two roles the
        // label is painted with.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        label->setPalette(palette);
    }

private:
    QLabel *_label;
    ThemeRole _role;
};

LabelColour *labelColour(QLabel *label)
{
    // Only direct children are searched. setLabelColor reuses the helper found here, so a label
    // carries at most one.
    return label->findChild<LabelColour *>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

// Puts a stretch of factor 1 before, between and after the existing items. With two widgets it
// inserts at 2, 1 and 0, giving stretch, widget, stretch, widget, stretch. Counting down keeps the
// lower indices valid after each insert, and zero spacing leaves the gaps to the stretches alone.
void spreadEvenly(QHBoxLayout *row)
{
    row->setSpacing(0);
    for (int i = row->count(); i >= 0; --i)
        row->insertStretch(i, 1);
}

QLabel *sizedLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent, const QColor &color,
    Qt::Alignment alignment)
{
    // Creates a WrappingLabel and returns it as a plain QLabel. Its own font is copied, so only
    // the size and weight change.
    QLabel *result = new WrappingLabel(text, parent);
    QFont font = result->font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    result->setFont(font);
    result->setAlignment(alignment);
    // An invalid colour leaves the label on its inherited palette.
    if (color.isValid())
        setLabelColor(result, color);
    return result;
}

void setLabelColor(QLabel *label, const QColor &color)
{
    // Deleting the role helper first stops a later theme change from painting over this fixed
    // colour. When there is no helper, the pointer is null and delete does nothing.
    delete labelColour(label);
    LabelColour::paintLabel(label, color);
}

void setLabelColor(QLabel *label, ThemeRole role)
{
    // Reuses an existing helper so a label never has two competing roles. A new helper is applied
    // at once, because its constructor only connects.
    if (LabelColour *colour = labelColour(label))
        colour->setRole(role);
    else
        (new LabelColour(label, role))->apply();
}

QColor withAlpha(QColor color, qreal alpha)
{
    // alpha is a fraction from 0 to 1; the colour is a copy, so the caller's value is unchanged.
    color.setAlphaF(float(alpha));
    return color;
}

// --- IconDisc ---------------------------------------------------------------

IconDisc::IconDisc(const QString &iconName, int iconSize, int padding, QWidget *parent)
    : QWidget(parent)
    , _iconName(iconName)
    , _iconSize(iconSize)
    , _padding(padding)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconDisc::setIconName(const QString &name)
{
    if (_iconName != name) {
        _iconName = name;
        update();
    }
}

void IconDisc::setColors(const QColor &disc, const QColor &icon)
{
    // Repaints only when a colour actually changes.
    if (_disc != disc || _icon != icon) {
        _disc = disc;
        _icon = icon;
        update();
    }
}

void IconDisc::setCornerRadius(qreal radius)
{
    _cornerRadius = radius;
    update();
}

QSize IconDisc::sizeHint() const
{
    const int side = _iconSize + 2 * _padding;
    return QSize(side, side);
}

void IconDisc::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Draws within the largest centred square, so a widget that is not square still gets a round
    // disc.
    const qreal side = std::min(width(), height());
    QRectF disc(0, 0, side, side);
    disc.moveCenter(QRectF(rect()).center());
    paintIconDisc(painter, disc, _iconName, _iconSize, _disc, _icon, _cornerRadius);
}

// --- ToggleSwitch -----------------------------------------------------------

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnInteraction(this);
    // A click does not flip _on: it asks for the opposite state through switchRequested. The
    // switch changes only when setOn is then called.
    connect(this, &QAbstractButton::clicked, this, [this] { Q_EMIT switchRequested(!_on); });
}

void ToggleSwitch::setOn(bool on)
{
    if (_on != on) {
        _on = on;
        setAccessibleDescription(on ? QStringLiteral("on") : QStringLiteral("off"));
        update();
    }
}

QSize ToggleSwitch::sizeHint() const
{
    // At this size the track, inset 2, is 48 by 28 and the knob is 20 across.
    return QSize(52, 32);
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the 52 by 32 hint, the track spans x 2 to 50. The 20-pixel knob sits at x 6 when off
    // and at 26 when on, 4 pixels in from either end.
    const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
    const QColor accent = theme().accent;
    // The off track uses the palette's Mid, which AppTheme::palette() sets to inputBorder; the on
    // track uses accent.
    const QColor trackColor = _on ? accent : palette().color(QPalette::Mid);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isEnabled() ? trackColor : withAlpha(trackColor, 0.4));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The wash is a second pass over the same track shape and is transparent unless the switch is
    // hovered or pressed.
    painter.setBrush(interactionWash(isEnabled(), isDown(), underMouse()));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 8;
    const qreal x = _on ? track.right() - 4 - knob : track.left() + 4;
    painter.setBrush(_on ? QColor(Qt::white) : palette().color(QPalette::Light));
    painter.drawEllipse(QRectF(x, track.top() + 4, knob, knob));
    if (hasFocus())
        paintFocusRing(painter, track, track.height() / 2);
}

// --- CaptionedIconButton ----------------------------------------------------

CaptionedIconButton::CaptionedIconButton(
    const QString &iconName, const QString &caption, int iconSize, int captionPixelSize, QWidget *parent)
    : QAbstractButton(parent)
    , _iconName(iconName)
    , _iconSize(iconSize)
    , _captionPixelSize(captionPixelSize)
{
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnInteraction(this);
}

QRectF CaptionedIconButton::discRect() const
{
    // The disc is 16 pixels larger than the icon on each side and sits centred at the top: a 24
    // icon gives a 56 disc.
    const qreal side = _iconSize + 32;
    return QRectF((width() - side) / 2, 0, side, side);
}

QSize CaptionedIconButton::sizeHint() const
{
    QFont font = this->font();
    font.setPixelSize(_captionPixelSize);
    const QFontMetrics metrics(font);
    const int side = _iconSize + 32;
    // The width is the disc or the caption plus 8, whichever is larger. The height is the disc, a
    // 6-pixel gap and one line of caption.
    return QSize(std::max(side, metrics.horizontalAdvance(text()) + 8), side + 6 + metrics.height());
}

void CaptionedIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = theme().accent;
    const QRectF disc = discRect();
    // The disc is accent at 15% under an accent icon; when disabled, the icon drops to 40%.
    paintIconDisc(
        painter, disc, _iconName, _iconSize, withAlpha(accent, 0.15), isEnabled() ? accent : withAlpha(accent, 0.4));
    painter.setPen(Qt::NoPen);
    painter.setBrush(interactionWash(isEnabled(), isDown(), underMouse()));
    painter.drawEllipse(disc);
    if (hasFocus())
        paintFocusRing(painter, disc, disc.height() / 2);
    QFont font = this->font();
    font.setPixelSize(_captionPixelSize);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(
        QRectF(0, disc.bottom() + 6, width(), height() - disc.bottom() - 6), Qt::AlignHCenter | Qt::AlignTop, text());
}

// --- FilledIconButton -------------------------------------------------------

FilledIconButton::FilledIconButton(const QString &iconName, int iconSize, const QColor &ground, QWidget *parent)
    : QAbstractButton(parent)
    , _iconName(iconName)
    , _iconSize(iconSize)
    , _ground(ground)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnInteraction(this);
}

void FilledIconButton::setIconName(const QString &name)
{
    if (_iconName != name) {
        _iconName = name;
        update();
    }
}

QSize FilledIconButton::sizeHint() const
{
    // 12 pixels around the icon on each side.
    return QSize(_iconSize + 24, _iconSize + 24);
}

void FilledIconButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The disc is the shorter side less 2 pixels, centred, and its icon is always white.
    const qreal side = std::min(width(), height()) - 2;
    QRectF disc(0, 0, side, side);
    disc.moveCenter(QRectF(rect()).center());
    paintIconDisc(painter, disc, _iconName, _iconSize, _ground, Qt::white);
    painter.setPen(Qt::NoPen);
    painter.setBrush(interactionWash(isEnabled(), isDown(), underMouse()));
    painter.drawEllipse(disc);
    if (hasFocus())
        paintFocusRing(painter, disc, side / 2);
}

// --- SolidButton ------------------------------------------------------------

SolidButton::SolidButton(const QString &iconName, const QString &caption, QWidget *parent)
    : QAbstractButton(parent)
    , _iconName(iconName)
{
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnInteraction(this);
    QFont bold = font();
    bold.setBold(true);
    setFont(bold);
}

void SolidButton::setGround(const QColor &color)
{
    _ground = color;
    update();
}

QColor SolidButton::ground() const
{
    // An unset ground follows the theme's accent at paint time.
    return _ground.isValid() ? _ground : theme().accent;
}

void SolidButton::setRadius(qreal radius)
{
    _radius = radius;
    update();
}

QSize SolidButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int iconRoom = _iconName.isEmpty() ? 0 : 32;
    // Sets aside 32 pixels for an icon when one is named, plus 24 padding on each side. The height
    // is one line with 16 above and below.
    return QSize(metrics.horizontalAdvance(text()) + iconRoom + 48, metrics.height() + 32);
}

void SolidButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor ground = this->ground();
    if (!isEnabled())
        ground = withAlpha(ground, 0.4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ground);
    painter.drawRoundedRect(area, _radius, _radius);
    painter.setBrush(interactionWash(isEnabled(), isDown(), underMouse()));
    painter.drawRoundedRect(area, _radius, _radius);
    if (hasFocus())
        paintFocusRing(painter, area, _radius);
    const QFontMetrics metrics(font());
    const int iconSize = 22;
    const qreal textWidth = metrics.horizontalAdvance(text());
    // The 22-pixel icon, an 8-pixel gap and the text are centred together. For 100 pixels of text
    // the block is 130 wide and starts 65 left of centre.
    const qreal total = textWidth + (_iconName.isEmpty() ? 0 : iconSize + 8);
    qreal x = area.center().x() - total / 2;
    if (!_iconName.isEmpty()) {
        MaterialIcons::paint(
            painter, QRectF(x, area.center().y() - iconSize / 2.0, iconSize, iconSize), _iconName, Qt::white);
        x += iconSize + 8;
    }
    painter.setPen(Qt::white);
    painter.drawText(QRectF(x, area.top(), textWidth + 2, area.height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// --- Chip -------------------------------------------------------------------

Chip::Chip(const QString &label, QWidget *parent)
    : QAbstractButton(parent)
{
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnInteraction(this);
}

void Chip::setSelected(bool selected, const QColor &tint)
{
    // The tint is compared too, so reselecting with a new tint repaints.
    if (_selected != selected || _tint != tint) {
        _selected = selected;
        _tint = tint;
        setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
        // The check mark of a selected chip takes room of its own.
        updateGeometry();
        update();
    }
}

QSize Chip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 16 pixels of padding on each side, plus 20 for the check mark when selected, and 8 above and
    // below the text.
    return QSize(metrics.horizontalAdvance(text()) + 32 + (_selected ? 20 : 0), metrics.height() + 16);
}

void Chip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QColor text = palette().color(QPalette::WindowText);
    // A selected chip gets a 1-pixel tint border with the tint at 25% inside. An unselected one
    // gets only a border in the text colour at 30%.
    if (_selected) {
        painter.setPen(QPen(_tint, 1));
        painter.setBrush(withAlpha(_tint, 0.25));
    } else {
        painter.setPen(QPen(withAlpha(text, 0.3), 1));
        painter.setBrush(Qt::NoBrush);
    }
    painter.drawRoundedRect(area, 8, 8);
    painter.setPen(Qt::NoPen);
    painter.setBrush(interactionWash(isEnabled(), isDown(), underMouse()));
    painter.drawRoundedRect(area, 8, 8);
    if (hasFocus())
        paintFocusRing(painter, area, 8);
    QRectF textArea = area;
    if (_selected) {
        MaterialIcons::paint(
            painter, QRectF(area.left() + 8, area.center().y() - 8, 16, 16), QStringLiteral("check"), text);
        // The check sits 8 pixels in from the left and is 16 wide. The text then centres in the
        // area that starts 20 pixels in, matching the 20 the size hint adds.
        textArea.setLeft(area.left() + 20);
    }
    painter.setPen(text);
    painter.drawText(textArea, Qt::AlignCenter, this->text());
}

} // namespace quillane::ui
