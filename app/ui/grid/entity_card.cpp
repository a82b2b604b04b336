/*
 * Draws the dashboard's entity cards and turns pointer presses on their quick controls into
 * requests. CardLayout::of computes every rectangle from the card's rectangle and its
 * quick-control kind. paint, editorEvent and helpEvent each recompute that layout, so drawing, hit
 * testing and tooltips always agree. paint reads the model's roles and hands them to paintCard,
 * which draws the layers in order: background, highlight, pulsing icon, name, state line or
 * controls, star, and focus ring. Pieces that repeat across cards are drawn once and kept, in the
 * pixmap cache or in a static text cache. A press stores its index, entity id and part, and the
 * release clears them and may call act, which emits a signal.
 */
#include "ui/grid/entity_card.h"

#include "providers/app_state.h"
#include "ui/grid/entity_grid_model.h"
#include "ui/grid/entity_picture_loader.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/pulse_clock.h"
#include "ui/kit/shadow_cache.h"

#include <QAbstractItemView>
#include <QCache>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QStaticText>
#include <QToolTip>

namespace quillane {

using card::QuickControl;

namespace {

// Rounds up to a whole pixel: 13 px text gives 17.55, so 18; 11 px gives 14.85, so 15.
qreal lineHeight(qreal pixels)
{
    return std::ceil(pixels * 1.35);
}

QFont cardFont(qreal pixels, QFont::Weight weight)
{
    QFont font;
    // A scaled size below half a pixel still yields a valid 1 px font.
    font.setPixelSize(qMax(1, qRound(pixels)));
    font.setWeight(weight);
    return font;
}

QColor withAlpha(QColor color, qreal alpha)
{
    // Scales the colour's existing alpha rather than replacing it: an opaque colour with 0.10 ends
    // at 0.10, and one at 0.5 ends at 0.05.
    color.setAlphaF(color.alphaF() * alpha);
    return color;
}

qreal pixelRatio(const QPainter &painter)
{
    // Falls back to 1.0 when the painter has no device.
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

// A piece of a card drawn once into a transparent pixmap of this logical size
// and then reused from the pixmap cache under its key. Every card of a frame
// draws the same few pieces (its background, icon disc, switch), so a paint is
// mostly pixmap copies instead of antialiased shapes, each of which the raster
// engine may hand to its worker threads and wait for.
template <typename Draw> QPixmap cachedPiece(const QString &key, QSizeF size, qreal ratio, Draw draw)
{
    // The ratio is part of the key, so the same piece on screens of different density is kept as
    // separate pixmaps.
    const QString fullKey = key + QLatin1Char('@') + QString::number(ratio);
    QPixmap pixmap;
    if (QPixmapCache::find(fullKey, &pixmap))
        return pixmap;
    // Allocates in device pixels with at least 1×1: a 100×50 piece at ratio 2 becomes 200×100, and
    // an empty size still gives a usable pixmap.
    pixmap = QPixmap((size * ratio).toSize().expandedTo(QSize(1, 1)));
    // With the ratio set, `draw` works in logical coordinates, and drawPixmap later places the
    // pixmap at its logical size.
    pixmap.setDevicePixelRatio(ratio);
    // The pixmap starts transparent so that everything outside the drawn shape, such as rounded
    // corners, shows what lies beneath.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    draw(painter);
    painter.end();
    QPixmapCache::insert(fullKey, pixmap);
    return pixmap;
}

QString colorKey(const QColor &color)
{
    // The hex of the 64-bit RGBA value covers every channel, alpha included, so two colours that
    // differ only in opacity get different keys.
    return QString::number(color.rgba64(), 16);
}

// The shadow and the filled rounded shape of a card without a picture; the
// pixmap reaches `cardShadowBlur` beyond the card on every side.
constexpr int cardShadowBlur = 4;

void drawPlainCardBase(QPainter &painter, const QRect &card, const QColor &fill, const QColor &shadow)
{
    // The card plus the blur on every side, and one more row at the bottom: a 200×182 card gives a
    // 208×191 piece.
    const QSizeF size = QSizeF(card.size()) + QSizeF(2 * cardShadowBlur, 2 * cardShadowBlur + 1);
    // The key has no position in it, so every card with the same size and colours shares one
    // pixmap.
    const QString key = QStringLiteral("quillane-card:%1x%2:%3:%4")
                            .arg(card.width())
                            .arg(card.height())
                            .arg(colorKey(fill), colorKey(shadow));
    const QPixmap base = cachedPiece(key, size, pixelRatio(painter), [&](QPainter &p) {
        // The shape is inset by the blur so that the shadow has room on all sides inside the
        // pixmap.
        const QRectF shape(cardShadowBlur, cardShadowBlur, card.width(), card.height());
        ShadowCache::paint(p, shape, CardLayout::cornerRadius, cardShadowBlur, shadow, 1);
        QPainterPath outline;
        outline.addRoundedRect(shape, CardLayout::cornerRadius, CardLayout::cornerRadius);
        p.fillPath(outline, fill);
    });
    // Shifted back by the blur so that the shape lands exactly on the card's rectangle.
    painter.drawPixmap(QPointF(card.left() - cardShadowBlur, card.top() - cardShadowBlur), base);
}

// A filled circle of this diameter centred on `centre`.
void drawDisc(QPainter &painter, const QPointF &centre, qreal diameter, const QColor &color)
{
    // One pixel of margin on each side keeps the antialiased edge inside the pixmap: a 44 px disc
    // uses a 46 px square. The key holds the diameter in hundredths, so 44.3 becomes 4430.
    const qreal side = std::ceil(diameter) + 2;
    const QString key = QStringLiteral("quillane-disc:%1:%2").arg(qRound(diameter * 100)).arg(colorKey(color));
    const QPixmap disc = cachedPiece(key, QSizeF(side, side), pixelRatio(painter), [&](QPainter &p) {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawEllipse(QPointF(side / 2, side / 2), diameter / 2, diameter / 2);
    });
    // Offset by half the square so that the disc's centre falls on `centre`.
    painter.drawPixmap(centre - QPointF(side / 2, side / 2), disc);
}

// One line of card text, elided to the width, laid out once and kept.
const QStaticText &cardText(const QString &text, const QFont &font, int width)
{
    // Shared by every caller, holding up to 4000 laid-out lines; on a hit, the line is neither
    // elided nor laid out again.
    static QCache<QString, QStaticText> texts(4000);
    // Pixel size, weight and width are all in the key because each of them changes how the same
    // text is elided and laid out.
    const QString key = QString::number(font.pixelSize()) + QLatin1Char(':') + QString::number(font.weight())
        + QLatin1Char(':') + QString::number(width) + QLatin1Char(':') + text;
    if (const QStaticText *cached = texts.object(key))
        return *cached;
    // Text wider than `width` ends in an ellipsis, measured with this font.
    auto *line = new QStaticText(QFontMetrics(font).elidedText(text, Qt::ElideRight, width));
    line->setTextFormat(Qt::PlainText);
    line->setPerformanceHint(QStaticText::AggressiveCaching);
    // Laying the text out here, with the same font used for drawing, means later draws only blit
    // it.
    line->prepare(QTransform(), font);
    texts.insert(key, line);
    return *line;
}

// A black shadow of a piece of a picture card: its offset and blur radius.
struct SoftShadow {
    QPointF offset;
    qreal blur;
};

// The soft shadow of whatever `draw` paints into a piece of this logical size,
// drawn with its piece at `topLeft`; blurred once and kept under its key.
template <typename Draw>
void drawSoftShadow(
    QPainter &painter, const QString &key, QSizeF size, const QPointF &topLeft, const SoftShadow &shadow, Draw draw)
{
    const qreal ratio = pixelRatio(painter);
    // The blur's reach in device pixels sets how much room the shape needs around it.
    const int reach = ShadowCache::blurReach(shadow.blur * ratio);
    const QString fullKey = QStringLiteral("quillane-shadow:%1:%2@%3").arg(shadow.blur).arg(key).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(fullKey, &pixmap)) {
        // The image grows by the reach on every side so that the blur is not cut off at the edges
        // of the piece.
        QImage shape((size * ratio).toSize() + QSize(2 * reach, 2 * reach), QImage::Format_ARGB32_Premultiplied);
        shape.fill(Qt::transparent);
        QPainter p(&shape);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // Translating by the reach and then scaling by the ratio lets `draw` paint in the piece's
        // logical coordinates.
        p.translate(reach, reach);
        p.scale(ratio, ratio);
        draw(p);
        p.end();
        // Blurs with the same device-pixel radius that set the reach, then tags the pixmap with
        // the ratio so it draws at its logical size.
        pixmap = QPixmap::fromImage(ShadowCache::softShadow(shape, shadow.blur * ratio, Qt::black));
        pixmap.setDevicePixelRatio(ratio);
        QPixmapCache::insert(fullKey, pixmap);
    }
    // The reach is converted back to logical units: a reach of 8 device pixels at ratio 2 shifts
    // the pixmap by 4 up and left.
    painter.drawPixmap(topLeft + shadow.offset - QPointF(reach, reach) / ratio, pixmap);
}

// Draws a card text line centred in rect, optionally over a soft black shadow (picture cards).
void drawCardText(QPainter &painter, const QRectF &rect, const QString &text, const QFont &font, const QColor &color,
    std::optional<SoftShadow> shadow = std::nullopt)
{
    painter.setFont(font);
    // The width is truncated to an int, here and in the shadow key, so both describe the same
    // elided line.
    const QStaticText &line = cardText(text, font, int(rect.width()));
    const QSizeF size = line.size();
    // Centred on both axes; because the line is elided to the rect's width, it never spills
    // sideways.
    const QPointF topLeft(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2);
    if (shadow) {
        // The key has no colour in it because the shadow is always black; otherwise it names the
        // same line that cardText keeps.
        const QString key = QStringLiteral("text:%1:%2:%3:%4")
                                .arg(font.pixelSize())
                                .arg(font.weight())
                                .arg(int(rect.width()))
                                .arg(text);
        // The shadow is drawn before the text so the text sits on top of it.
        drawSoftShadow(painter, key, size, topLeft, *shadow, [&](QPainter &p) {
            p.setFont(font);
            p.setPen(Qt::black);
            p.drawStaticText(QPointF(0, 0), line);
        });
    }
    painter.setPen(color);
    painter.drawStaticText(topLeft, line);
}

void drawGlyph(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color,
    std::optional<SoftShadow> shadow = std::nullopt)
{
    if (shadow) {
        // The key holds the icon name and the width in hundredths; the shadow is painted under the
        // glyph.
        const QString key = QStringLiteral("glyph:%1:%2").arg(name).arg(qRound(rect.width() * 100));
        drawSoftShadow(painter, key, rect.size(), rect.topLeft(), *shadow, [&](QPainter &p) {
            ui::MaterialIcons::paintCached(p, QRectF(QPointF(0, 0), rect.size()), name, Qt::black);
        });
    }
    ui::MaterialIcons::paintCached(painter, rect, name, color);
}

void drawSwitch(QPainter &painter, const QRectF &rect, bool on, const ui::AppTheme &theme)
{
    const QColor track = on ? theme.switchTrackOn : theme.switchTrackOff;
    const QColor knobColor = on ? theme.switchKnobOn : theme.switchKnobOff;
    const QString key = QStringLiteral("quillane-switch:%1:%2:%3").arg(on).arg(colorKey(track), colorKey(knobColor));
    const QSizeF size = rect.size();
    const QPixmap pixmap = cachedPiece(key, size, pixelRatio(painter), [&](QPainter &p) {
        const QRectF area(QPointF(0, 0), size);
        const qreal trackHeight = 14;
        // The track is 14 high and inset by 3 at both ends, vertically centred: in the 40×24
        // switch it spans x 3 to 37, y 5 to 19.
        const QRectF trackRect(area.left() + 3, area.center().y() - trackHeight / 2, area.width() - 6, trackHeight);
        p.setPen(Qt::NoPen);
        p.setBrush(track);
        p.drawRoundedRect(trackRect, trackHeight / 2, trackHeight / 2);
        const qreal knob = 20;
        // The knob is a 20 px circle at the right end when on and the left end when off: for a
        // 40-wide area, x is 20 or 0.
        const qreal x = on ? area.right() - knob : area.left();
        const QRectF knobRect(x, area.center().y() - knob / 2, knob, knob);
        // The knob's small shadow goes under the knob's fill.
        ShadowCache::paint(p, knobRect, knob / 2, 2, QColor(0, 0, 0, 60), 1);
        p.setBrush(knobColor);
        p.drawEllipse(knobRect);
    });
    painter.drawPixmap(rect.topLeft(), pixmap);
}

} // namespace

CardLayout CardLayout::of(const QRectF &rect, QuickControl control)
{
    CardLayout layout;
    layout.card = rect;
    // Every size in the column is multiplied by s, which comes from the card's width.
    const qreal s = card::scaleForWidth(rect.width());
    layout.scale = s;
    // Inner margins of 8 left, 24 top, 8 right and 8 bottom.
    const QRectF inner = rect.adjusted(8, 24, -8, -8);

    // A 28 s glyph with 8 s on each side: 44 at s = 1.
    const qreal disc = 28 * s + 2 * 8 * s;
    const qreal nameHeight = lineHeight(nameFontPixels(s));
    // The last line is as tall as the state text, as the fixed switch, or as the 26 s alarm
    // buttons.
    qreal lineHeightPx = lineHeight(stateFontPixels(s));
    if (control == QuickControl::toggle)
        lineHeightPx = toggleSize.height();
    else if (control == QuickControl::alarmButtons)
        lineHeightPx = 26 * s;
    // The column's total height: at s = 1 with no control, 44 + 8 + 18 + 4 + 15 = 89.
    const qreal column = disc + 8 * s + nameHeight + 4 * s + lineHeightPx;
    // Centred vertically in the inner area: for a 200×182 card at the origin, the inner area is
    // 150 high from y 24, so y = 24 + (150 − 89) / 2 = 54.5. A column taller than the inner area
    // starts above it.
    qreal y = inner.top() + (inner.height() - column) / 2;
    const qreal cx = inner.center().x();

    layout.iconDisc = QRectF(cx - disc / 2, y, disc, disc);
    layout.glyph = layout.iconDisc.adjusted(8 * s, 8 * s, -8 * s, -8 * s);
    y += disc + 8 * s;
    layout.name = QRectF(inner.left(), y, inner.width(), nameHeight);
    y += nameHeight + 4 * s;
    layout.stateLine = QRectF(inner.left(), y, inner.width(), lineHeightPx);
    if (control == QuickControl::toggle) {
        // The switch keeps its toolkit size and is centred horizontally at the top of the state
        // line.
        layout.toggle = QRectF(QPointF(cx - toggleSize.width() / 2, y), toggleSize);
    } else if (control == QuickControl::alarmButtons) {
        const qreal button = 26 * s;
        const qreal gap = 4 * s;
        // Three buttons and two gaps, centred: at s = 1 that is 3·26 + 2·4 = 86, so the first
        // button starts at cx − 43.
        qreal x = cx - (3 * button + 2 * gap) / 2;
        for (QRectF &r : layout.alarmButtons) {
            r = QRectF(x, y, button, button);
            x += button + gap;
        }
    }
    // The star square is 14 s plus 2 on each side, set 6 in from the top and right edges.
    const qreal star = 14 * s + 4;
    layout.star = QRectF(rect.right() - 6 - star, rect.top() + 6, star, star);
    return layout;
}

CardPart CardLayout::partAt(const QPointF &point) const
{
    // Testing against the rounded outline makes points in the cut-away corners count as outside
    // the card.
    QPainterPath outline;
    outline.addRoundedRect(card, cornerRadius, cornerRadius);
    if (!outline.contains(point))
        return CardPart::none;
    // Checked in this order: star, switch, alarm buttons, then body. A control that the card lacks
    // has an empty rectangle and is skipped.
    if (star.contains(point))
        return CardPart::star;
    if (!toggle.isEmpty() && toggle.contains(point))
        return CardPart::toggle;
    // Positions 0 to 2 match the order of layout.alarmButtons and of card::alarmButtons().
    static constexpr CardPart alarmParts[] = { CardPart::armHome, CardPart::armAway, CardPart::disarm };
    for (int i = 0; i < 3; ++i) {
        if (!alarmButtons[i].isEmpty() && alarmButtons[i].contains(point))
            return alarmParts[i];
    }
    return CardPart::body;
}

EntityCardDelegate::EntityCardDelegate(AppState &state, EntityPictureLoader *pictures, QObject *parent)
    : QAbstractItemDelegate(parent)
    , _state(state)
    , _pictures(pictures)
{
}

QSize EntityCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // Uses the size the view offers, or 200×182 when that size is not valid.
    return option.rect.size().isValid() ? option.rect.size() : QSize(200, 182);
}

QRect EntityCardDelegate::pulseRect(const QRect &cardRect, const HassEntity &entity)
{
    const CardLayout layout = CardLayout::of(QRectF(cardRect), card::quickControl(entity.domain()));
    // The disc's rectangle grown by 2 on each side, so that repainting this area also covers the
    // disc's antialiased edge.
    return layout.iconDisc.toAlignedRect().adjusted(-2, -2, 2, 2);
}

void EntityCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
    // A row without an entity draws nothing.
    if (!entity)
        return;
    const bool favorite = index.data(EntityGridModel::FavoriteRole).toBool();
    const QVariant start = index.data(EntityGridModel::PulseStartRole);
    QStyleOptionViewItem opt = option;
    // Only a press on the card's body shows the card as sunken; a press on a control leaves it
    // unchanged.
    if (_pressedIndex == index && _pressedPart == CardPart::body)
        opt.state |= QStyle::State_Sunken;
    painter->save();
    // With no pulse start from the model, the start is now, so a pulsing icon is drawn as at the
    // start of its pulse. Saving and restoring the painter keeps this card's settings from
    // reaching the view's other items.
    paintCard(*painter, opt, *entity, favorite, start.isValid() ? start.toLongLong() : PulseClock::shared().now());
    painter->restore();
}

void EntityCardDelegate::paintCard(QPainter &painter, const QStyleOptionViewItem &option, const HassEntity &entity,
    bool favorite, qint64 pulseStart) const
{
    const ui::AppTheme &theme = ui::ThemeController::instance().current();
    const QuickControl control = card::quickControl(entity.domain());
    const CardLayout layout = CardLayout::of(QRectF(option.rect), control);
    const qreal s = layout.scale;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    // Settings may be absent; the picture rule then receives null.
    const AppSettings *settings = _state.settings() ? &*_state.settings() : nullptr;
    const std::optional<QNetworkRequest> pictureRequest = card::pictureRequest(entity, settings);
    const bool hasPicture = pictureRequest.has_value();

    QPainterPath outline;
    outline.addRoundedRect(layout.card, CardLayout::cornerRadius, CardLayout::cornerRadius);
    // The shadow is darker on a dark theme (alpha 70) than on a light one (28).
    const QColor shadow(0, 0, 0, theme.dark ? 70 : 28);

    // Background: the card colour, or the picture under a dark layer.
    if (hasPicture) {
        // A picture card paints its shadow directly instead of through a cached piece. Clipping to
        // the outline gives the picture rounded corners, and the card colour underneath shows
        // while the picture is not yet loaded.
        ShadowCache::paint(painter, layout.card, CardLayout::cornerRadius, cardShadowBlur, shadow, 1);
        painter.save();
        painter.setClipPath(outline);
        painter.fillPath(outline, theme.card);
        const QPixmap picture = _pictures ? _pictures->picture(*pictureRequest) : QPixmap();
        if (!picture.isNull()) {
            // The middle part in the card's shape, onto the whole card: it covers every edge.
            const QRect shown = EntityPictureLoader::shownPart(picture.size(), option.rect.size());
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawPixmap(layout.card, picture, QRectF(shown));
        }
        // A 30% black layer over the picture, or over the plain colour while no picture is loaded.
        painter.fillPath(outline, QColor::fromRgbF(0, 0, 0, 0.30));
        painter.restore();
    } else {
        // The cached shadow and shape, drawn as a single pixmap.
        drawPlainCardBase(painter, option.rect, theme.card, shadow);
    }

    // The pressed and hover highlight of the whole card.
    if (option.state & QStyle::State_Sunken)
        painter.fillPath(outline, withAlpha(theme.onSurface, 0.10));
    else if (option.state & QStyle::State_MouseOver)
        painter.fillPath(outline, withAlpha(theme.onSurface, 0.04));

    // Icon disc and glyph, at the pulse's opacity.
    const QColor color = card::stateColor(entity);
    // Only an entity that should pulse gets a reduced opacity, computed from the time elapsed
    // since its row's pulse start.
    const qreal opacity
        = card::shouldPulse(entity) ? PulseClock::opacityAfter(PulseClock::shared().now() - pulseStart) : 1.0;
    // The save/restore pair limits the pulse opacity to the disc and the glyph.
    painter.save();
    painter.setOpacity(opacity);
    drawDisc(painter, layout.iconDisc.center(), layout.iconDisc.width(),
        withAlpha(color, card::iconDiscOpacity(hasPicture, theme.dark)));
    if (hasPicture)
        drawGlyph(painter, layout.glyph, card::iconName(entity), Qt::white, SoftShadow { { 0, 0 }, 10 });
    else
        drawGlyph(painter, layout.glyph, card::iconName(entity), color);
    painter.restore();

    // Name.
    const QFont nameFont = cardFont(CardLayout::nameFontPixels(s), QFont::DemiBold);
    if (hasPicture)
        drawCardText(painter, layout.name, entity.friendlyName(), nameFont, Qt::white, SoftShadow { { 0, 1 }, 4 });
    else
        drawCardText(painter, layout.name, entity.friendlyName(), nameFont, theme.onSurface);

    // State text or quick controls.
    if (control == QuickControl::none) {
        const QFont stateFont = cardFont(CardLayout::stateFontPixels(s), QFont::Normal);
        // On a picture, the state text is 90% white over a tight shadow; otherwise it uses the
        // theme's state-text colour.
        if (hasPicture)
            drawCardText(painter, layout.stateLine, card::stateText(entity, _state.temperatureUnit()), stateFont,
                QColor::fromRgbF(1, 1, 1, 0.9), SoftShadow { { 0, 0 }, 2 });
        else
            drawCardText(painter, layout.stateLine, card::stateText(entity, _state.temperatureUnit()), stateFont,
                ui::theme().cardStateText);
    } else if (control == QuickControl::toggle) {
        // A cached switch pixmap for the current on/off state.
        drawSwitch(painter, layout.toggle, card::isToggleOn(entity), theme);
    } else {
        const auto &buttons = card::alarmButtons();
        // Button i is drawn in layout.alarmButtons[i], the same slot that partAt maps to a
        // CardPart.
        for (int i = 0; i < 3; ++i) {
            const card::AlarmButton &button = buttons[i];
            const bool enabled = card::isAlarmButtonEnabled(button, entity);
            const QRectF r = layout.alarmButtons[i];
            drawDisc(painter, r.center(), r.width(), withAlpha(button.color, enabled ? 0.15 : 0.30));
            // A 14 s glyph centred in the button.
            const qreal glyph = 14 * s;
            const QRectF glyphRect(r.center() - QPointF(glyph / 2, glyph / 2), QSizeF(glyph, glyph));
            painter.save();
            // A disabled button: its own state, shown by the stronger tint; the glyph a little dimmer.
            painter.setOpacity(enabled ? 1.0 : 0.6);
            ui::MaterialIcons::paintCached(painter, glyphRect, button.icon, button.color);
            painter.restore();
        }
    }

    // Favourite star.
    const QRectF starGlyph = layout.star.adjusted(2, 2, -2, -2);
    // A favourite uses the tertiary colour; otherwise the star is 70% white on a picture, or the
    // state-text colour.
    QColor starColor
        = favorite ? ui::theme().tertiary : (hasPicture ? QColor::fromRgbF(1, 1, 1, 0.7) : ui::theme().cardStateText);
    const QString starIcon = favorite ? QStringLiteral("star") : QStringLiteral("star_border");
    if (hasPicture)
        drawGlyph(painter, starGlyph, starIcon, starColor, SoftShadow { { 0, 0 }, 4 });
    else
        drawGlyph(painter, starGlyph, starIcon, starColor);

    // Focus border.
    if (option.state & QStyle::State_HasFocus) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(theme.primary, 3));
        // A 3 px pen centred 1.5 inside the edge keeps the whole stroke within the card, and the
        // radius shrinks by 1.5 to follow the outline.
        painter.drawRoundedRect(
            layout.card.adjusted(1.5, 1.5, -1.5, -1.5), CardLayout::cornerRadius - 1.5, CardLayout::cornerRadius - 1.5);
    }
}

// Checks at release time, against the entity as it is now. The switch requires the domain to still
// give a toggle control. The star is always enabled. An alarm button requires alarm controls and
// its own rule; armHome, armAway and disarm map to buttons 0, 1 and 2.
bool EntityCardDelegate::isEnabledPart(CardPart part, const HassEntity &entity)
{
    switch (part) {
    case CardPart::toggle:
        return card::quickControl(entity.domain()) == QuickControl::toggle;
    case CardPart::star:
        return true;
    case CardPart::armHome:
    case CardPart::armAway:
    case CardPart::disarm: {
        if (card::quickControl(entity.domain()) != QuickControl::alarmButtons)
            return false;
        const int i = int(part) - int(CardPart::armHome);
        return card::isAlarmButtonEnabled(card::alarmButtons()[i], entity);
    }
    case CardPart::none:
    case CardPart::body:
        break;
    }
    return false;
}

void EntityCardDelegate::cancelPress()
{
    // With the index, id and part cleared, the next release acts on nothing.
    _pressedIndex = QPersistentModelIndex();
    _pressedEntityId.clear();
    _pressedPart = CardPart::none;
}

bool EntityCardDelegate::editorEvent(
    QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
    // Without an entity, the view handles the event itself.
    if (!entity)
        return false;
    const auto type = event->type();
    // Only presses, releases and double-clicks are handled; every other event is left to the view.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseButtonDblClick)
        return false;
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const CardLayout layout = CardLayout::of(QRectF(option.rect), card::quickControl(entity->domain()));
    // The hit test uses a layout built from the same rectangle and control kind as the paint.
    const CardPart part = layout.partAt(mouse->position());

    // A double-click counts as a new press, so the second click of a quick pair also acts on its
    // release: two fast clicks on the star send two requests.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        _pressedIndex = index;
        _pressedEntityId = entity->entityId();
        _pressedPart = part;
        // A press on a control is the control's: the card takes no press.
        return part != CardPart::body && part != CardPart::none;
    }

    // Release: a control acts when released over the control it was pressed on,
    // on the entity it was pressed on, and only when that control is enabled now.
    const CardPart pressed = _pressedPart;
    // Copied before cancelPress clears the fields.
    const QString pressedId = _pressedEntityId;
    // Both the persistent index and the id must match, since the row at the same index may hold
    // another entity after the model changes.
    const bool sameCard = _pressedIndex == index && pressedId == entity->entityId();
    cancelPress();
    // A gesture that began on the body or outside the card is left to the view.
    if (pressed == CardPart::body || pressed == CardPart::none)
        return false;
    if (sameCard && part == pressed && isEnabledPart(part, *entity))
        act(part, *entity);
    // A release that ends a control's gesture is consumed even when nothing acts.
    return true;
}

void EntityCardDelegate::act(CardPart part, const HassEntity &entity)
{
    const QString id = entity.entityId();
    switch (part) {
    case CardPart::star:
        Q_EMIT favoriteRequested(id);
        break;
    case CardPart::toggle:
        Q_EMIT serviceRequested(entity.domain(), card::toggleService(entity), id);
        break;
    case CardPart::armHome:
    case CardPart::armAway:
    case CardPart::disarm:
        // Alarm buttons always call services of the alarm_control_panel domain.
        Q_EMIT serviceRequested(QStringLiteral("alarm_control_panel"),
            card::alarmButtons()[int(part) - int(CardPart::armHome)].service, id);
        break;
    case CardPart::none:
    case CardPart::body:
        break;
    }
}

bool EntityCardDelegate::helpEvent(
    QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const EntityPtr entity = index.data(EntityGridModel::EntityRole).value<EntityPtr>();
    // Only tooltip events are handled.
    if (!entity || event->type() != QEvent::ToolTip)
        return false;
    const CardLayout layout = CardLayout::of(QRectF(option.rect), card::quickControl(entity->domain()));
    QString tip;
    switch (layout.partAt(event->pos())) {
    case CardPart::star:
        tip = index.data(EntityGridModel::FavoriteRole).toBool() ? QStringLiteral("Remove from favorites")
                                                                 : QStringLiteral("Add to favorites");
        break;
    case CardPart::toggle:
        tip = card::toggleTooltip(*entity);
        break;
    case CardPart::armHome:
    case CardPart::armAway:
    case CardPart::disarm:
        // The part's offset from armHome selects the button whose tooltip is shown.
        tip = card::alarmButtons()[int(layout.partAt(event->pos())) - int(CardPart::armHome)].tooltip;
        break;
    case CardPart::none:
    case CardPart::body:
        break;
    }
    // Where there is no tip, any visible tip is hidden, and the event is still consumed so the
    // view shows none of its own.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        return true;
    }
    // Passing the card's rectangle makes the tip disappear when the pointer leaves the card.
    QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}

} // namespace quillane
