/*
 * Draws Material icons by name from two icon fonts that are loaded on first use, and draws only
 * names on a fixed list. Each font's family is kept in function-local state; when the Material
 * font's family is empty, nothing is drawn. paint() fits a square into the rect and then takes one
 * of three routes: the Material font's ligature for a plain name, a single community-font
 * codepoint for an outlined entry, or an inner band cut from a filled glyph. pixmap(),
 * paintCached() and icon() all render through paint(), adding a transparent pixmap that knows its
 * device pixel ratio, a QPixmapCache lookup, or normal and disabled modes.
 */
#include "ui/kit/material_icons.h"

#include "utils/logging.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPixmapCache>
#include <QSet>

namespace quillane::ui {
namespace {

// Every icon name the application uses. tests/ui/test_ui_kit checks each
// against the font's ligatures.
const QStringList &iconNames()
{
    // A function-local static built on the first call. Order carries no meaning, since isKnown()
    // looks names up in a set made from this list.
    static const QStringList names {
        // start, sign-in and sign-up screens
        QStringLiteral("email"),
        QStringLiteral("lock"),
        QStringLiteral("lock_outline"),
        QStringLiteral("visibility"),
        QStringLiteral("visibility_off"),
        QStringLiteral("home"),
        QStringLiteral("arrow_back"),
        // theme menu, beta notice, drag-to-refresh
        QStringLiteral("wb_sunny"),
        QStringLiteral("brightness_2"),
        QStringLiteral("brightness_auto"),
        QStringLiteral("science"),
        QStringLiteral("feedback"),
        QStringLiteral("close"),
        QStringLiteral("refresh"),
        // shared by the dashboard, dialogs and notifications
        QStringLiteral("add"),
        QStringLiteral("check"),
        QStringLiteral("delete"),
        QStringLiteral("edit"),
        QStringLiteral("error"),
        QStringLiteral("error_outline"),
        QStringLiteral("info"),
        QStringLiteral("warning"),
        QStringLiteral("search"),
        QStringLiteral("settings"),
        QStringLiteral("logout"),
        QStringLiteral("person"),
        QStringLiteral("star"),
        QStringLiteral("star_border"),
        QStringLiteral("notifications"),
        QStringLiteral("notifications_none"),
        QStringLiteral("more_vert"),
        QStringLiteral("expand_more"),
        QStringLiteral("expand_less"),
        QStringLiteral("chevron_right"),
        QStringLiteral("shield"),
        QStringLiteral("lock_open"),
        QStringLiteral("water_drop"),
        QStringLiteral("lightbulb"),
        QStringLiteral("power_settings_new"),
        QStringLiteral("send"),
        // dashboard: cards, top sensors, bar and controls
        QStringLiteral("thermostat"),
        QStringLiteral("air"),
        QStringLiteral("window"),
        QStringLiteral("security"),
        QStringLiteral("smartphone"),
        QStringLiteral("cloud"),
        QStringLiteral("wb_cloudy"),
        QStringLiteral("umbrella"),
        QStringLiteral("ac_unit"),
        QStringLiteral("flash_on"),
        QStringLiteral("cloud_queue"),
        QStringLiteral("videocam"),
        QStringLiteral("speaker"),
        QStringLiteral("sensors"),
        QStringLiteral("cleaning_services"),
        QStringLiteral("play_circle_outline"),
        QStringLiteral("auto_awesome"),
        QStringLiteral("radio_button_checked"),
        QStringLiteral("chat"),
        QStringLiteral("device_unknown"),
        QStringLiteral("door_front"),
        QStringLiteral("directions_run"),
        QStringLiteral("bedtime"),
        QStringLiteral("smoke_free"),
        QStringLiteral("sensor_door"),
        QStringLiteral("check_box"),
        QStringLiteral("check_box_outline_blank"),
        QStringLiteral("drag_handle"),
        QStringLiteral("sort_by_alpha"),
        QStringLiteral("category"),
        QStringLiteral("power"),
        QStringLiteral("open_in_new"),
        QStringLiteral("house"),
        // entity dialogs
        QStringLiteral("brightness_low"),
        QStringLiteral("brightness_high"),
        QStringLiteral("palette"),
        QStringLiteral("gradient"),
        QStringLiteral("remove"),
        QStringLiteral("check_circle"),
        QStringLiteral("cancel"),
        QStringLiteral("chat_bubble_outline"),
        QStringLiteral("smart_toy"),
        QStringLiteral("stop"),
        QStringLiteral("play_arrow"),
        QStringLiteral("pause"),
        QStringLiteral("skip_previous"),
        QStringLiteral("skip_next"),
        QStringLiteral("volume_down"),
        QStringLiteral("volume_up"),
        QStringLiteral("touch_app"),
        QStringLiteral("compress"),
        QStringLiteral("blur_on"),
        QStringLiteral("broken_image"),
        QStringLiteral("videocam_off"),
        // set-up, profile and notifications screens
        QStringLiteral("link"),
        QStringLiteral("help"),
        QStringLiteral("settings_suggest"),
        QStringLiteral("image"),
        QStringLiteral("delete_sweep"),
        // outlined (outlinedIcons below)
        QStringLiteral("home_outlined"),
        QStringLiteral("shield_outlined"),
        QStringLiteral("lock_open_outlined"),
        QStringLiteral("feedback_outlined"),
    };
    return names;
}

// The outlined icons: the community font's glyphs, or, where its version
// has none, the inner outline of the Material font's filled icon.
const QList<MaterialIcons::Outlined> &outlinedIcons()
{
    // An entry has either a community name with a nonzero codepoint and an empty filled name, or
    // an empty community name, a zero codepoint and a filled icon's name. paint() picks its route
    // by whether filled is empty, and each name here must also be in iconNames() to pass
    // checked().
    static const QList<MaterialIcons::Outlined> icons {
        { QStringLiteral("home_outlined"), {}, 0, QStringLiteral("home") },
        { QStringLiteral("shield_outlined"), QStringLiteral("shield-outline"), 0xF499, {} },
        { QStringLiteral("lock_open_outlined"), QStringLiteral("lock-open-outline"), 0xF340, {} },
        { QStringLiteral("feedback_outlined"), QStringLiteral("comment-alert-outline"), 0xF17E, {} },
    };
    return icons;
}

// Load state for one font: tried keeps a failed load from being retried and its warning from
// repeating, and family stays empty when the font could not be loaded.
struct FontState {
    bool tried = false;
    QString family;
};

void load(FontState &state, const QString &path)
{
    if (state.tried)
        return;
    // Set before the attempt, so a missing file is tried and reported only once, and every later
    // call returns at once with an empty family.
    state.tried = true;
    const int id = QFontDatabase::addApplicationFont(path);
    // addApplicationFont returns -1 on failure; a file that loads but names no family is treated
    // as missing too.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        logging::warning(lcUi, QStringLiteral("[Icons] Icon font missing: ") + path);
    else
        state.family = families.first();
}

FontState &fontState()
{
    // A function-local static, so the font is registered on the first family() or
    // communityFamily() call rather than at startup.
    static FontState state;
    load(state, MaterialIcons::fontPath());
    return state;
}

FontState &communityFontState()
{
    static FontState state;
    load(state, MaterialIcons::communityFontPath());
    return state;
}

QFont iconFont(const QString &family, int pixelSize)
{
    QFont font(family);
    // Clamped to at least 1 pixel, because Qt rejects a pixel size of zero or less. NoFontMerging
    // stops Qt from taking glyphs the icon font lacks from other fonts.
    font.setPixelSize(qMax(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Draws the band just inside the outline of the filled icon `filled`, as
// thick as Material's outlined icons draw their lines (2 of 24).
void paintInnerOutline(QPainter &painter, const QRectF &square, const QString &filled, const QColor &color)
{
    const QFont font = iconFont(MaterialIcons::family(), qRound(square.height()));
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(filled);
    // Centres the text box in the square: horizontally by its advance, and vertically by the
    // font's line height, with the baseline one ascent below the box's top. For a 24-pixel square
    // and a font whose height is also 24, the baseline lies exactly one ascent below the square's
    // top.
    const QPointF baseline(square.left() + (square.width() - advance) / 2,
        square.top() + (square.height() - metrics.height()) / 2 + metrics.ascent());
    QPainterPath shape;
    shape.addText(baseline, font, filled);
    QPainterPathStroker stroker;
    // The stroke straddles the glyph's outline, so intersecting it with the filled shape keeps
    // only its inner half. At 24 pixels the width is 4 and the band left inside is 2. Miter joins
    // keep the band's corners sharp.
    stroker.setWidth(square.height() * 4 / 24);
    stroker.setJoinStyle(Qt::MiterJoin);
    // save() and restore() keep the antialiasing hint from leaking to the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(stroker.createStroke(shape).intersected(shape), color);
    painter.restore();
}

bool checked(const QString &name)
{
    if (MaterialIcons::isKnown(name))
        return true;
    // Remembers the names already reported, so an unknown name is logged once even when it is
    // drawn at every frame.
    static QSet<QString> reported;
    if (!reported.contains(name)) {
        reported.insert(name);
        logging::warning(lcUi, QStringLiteral("[Icons] Unknown icon name: ") + name);
    }
    return false;
}

} // namespace

QString MaterialIcons::fontPath()
{
    return QStringLiteral("/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf");
}

QString MaterialIcons::communityFontPath()
{
    return QStringLiteral("/usr/share/fonts/truetype/materialdesignicons-webfont/materialdesignicons-webfont.ttf");
}

QString MaterialIcons::family()
{
    return fontState().family;
}

QString MaterialIcons::communityFamily()
{
    return communityFontState().family;
}

QFont MaterialIcons::font(int pixelSize)
{
    return iconFont(family(), pixelSize);
}

const QList<MaterialIcons::Outlined> &MaterialIcons::outlined()
{
    return outlinedIcons();
}

const MaterialIcons::Outlined *MaterialIcons::outlinedIcon(const QString &name)
{
    // Searches the four entries in order; the pointer returned points into the static list and
    // stays valid for the life of the program.
    for (const Outlined &icon : outlinedIcons())
        if (icon.name == name)
            return &icon;
    return nullptr;
}

const QStringList &MaterialIcons::knownNames()
{
    return iconNames();
}

bool MaterialIcons::isKnown(const QString &name)
{
    // Built once from iconNames() on the first call; later calls only hash the name.
    static const QSet<QString> known(iconNames().cbegin(), iconNames().cend());
    return known.contains(name);
}

void MaterialIcons::paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color)
{
    // Returns without drawing for an unlisted name or when the Material font did not load; the
    // second check also stops outlined icons that would come from the community font.
    if (!checked(name) || family().isEmpty())
        return;
    // The icon fills a square of the rect's smaller side, rounded: a 40 by 24 rect gives a
    // 24-pixel square centred on the rect's centre.
    const int size = qRound(qMin(rect.width(), rect.height()));
    QRectF square(0, 0, size, size);
    square.moveCenter(rect.center());
    const Outlined *outlined = outlinedIcon(name);
    // An outline with a filled name is cut from the Material glyph and needs no community font.
    if (outlined && !outlined->filled.isEmpty()) {
        paintInnerOutline(painter, square, outlined->filled, color);
        return;
    }
    // A codepoint-only outlined icon draws nothing when the community font is missing, instead of
    // falling back to the Material font.
    if (outlined && communityFamily().isEmpty())
        return;
    painter.save();
    painter.setFont(outlined ? iconFont(communityFamily(), size) : font(size));
    painter.setPen(color);
    // A plain name is drawn as its own text, which the Material font turns into one glyph through
    // its ligatures; an outlined entry draws its single codepoint.
    painter.drawText(square, Qt::AlignCenter, outlined ? QString(QChar(outlined->codepoint)) : name);
    painter.restore();
}

QPixmap MaterialIcons::pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    // The image holds size times the ratio in device pixels while the painter works in logical
    // pixels: size 24 at ratio 2 gives a 48 by 48 image painted through a 24 by 24 rect.
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter, QRectF(0, 0, size, size), name, color);
    return pixmap;
}

void MaterialIcons::paintCached(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color)
{
    if (!checked(name) || family().isEmpty())
        return;
    const int size = qRound(qMin(rect.width(), rect.height()));
    // Also keeps the pixmap from having no area: a rect whose smaller side is under half a pixel
    // rounds to 0 and draws nothing.
    if (size <= 0)
        return;
    // Uses the target device's ratio, so a cached pixmap is reused only at the same ratio; a
    // painter without a device uses 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Every input that changes the pixels is in the key; colours that differ only in alpha get
    // separate entries because rgba() includes alpha.
    const QString key = QStringLiteral("quillane-icon:%1:%2:%3:%4").arg(name).arg(size).arg(color.rgba()).arg(ratio);
    QPixmap cached;
    // QPixmapCache can evict entries, in which case the pixmap is rendered again and put back.
    if (!QPixmapCache::find(key, &cached)) {
        cached = pixmap(name, size, color, ratio);
        QPixmapCache::insert(key, cached);
    }
    QRectF square(0, 0, size, size);
    square.moveCenter(rect.center());
    // The pixmap carries its device pixel ratio, so it covers the square's logical size at any
    // ratio.
    painter.drawPixmap(square.topLeft(), cached);
}

QIcon MaterialIcons::icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    // Pixmaps at ratios 1 and 2 let QIcon pick the sharper one on high-density screens.
    for (const qreal ratio : { 1.0, 2.0 }) {
        icon.addPixmap(pixmap(name, size, color, ratio), QIcon::Normal);
        QColor disabled = color;
        // Scales the colour's own alpha: an opaque colour gives 0.4 and one at 0.5 gives 0.2.
        disabled.setAlphaF(color.alphaF() * 0.4);
        icon.addPixmap(pixmap(name, size, disabled, ratio), QIcon::Disabled);
    }
    return icon;
}

} // namespace quillane::ui
