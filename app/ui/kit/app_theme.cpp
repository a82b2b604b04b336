/*
 * Builds the two colour themes as plain value structs, turns a theme into the application's Fusion
 * palette and scroll-bar style sheet, and shows one theme through a single controller. light() and
 * dark_() each start from fillShared and then set the fields that differ. lerp blends two themes
 * field by field for a cross-fade. ThemeController keeps three themes: the one on screen
 * (_current), the one asked for (_target) and a fade's starting point (_from). apply() either
 * shows the target at once or drives a QVariantAnimation whose every step calls show(), which
 * pushes the palette and emits changed().
 */
#include "ui/kit/app_theme.h"

#include <QApplication>
#include <QStyle>
#include <QStyleFactory>
#include <QVariantAnimation>

namespace quillane::ui {
namespace {

QColor rgb(QRgb value)
{
    // The alpha byte of value is ignored, so every colour made here is opaque until withAlpha
    // changes it.
    return QColor::fromRgb(value);
}

// alpha is a fraction from 0 to 1; the colour is taken by value, so the caller's copy is left
// untouched.
QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(alpha);
    return color;
}

// A linear blend of each channel, alpha included, in floating point. At t 0 the result is a and at
// t 1 it is b; at t 0.25 a red going from 0.0 to 1.0 comes out as 0.25. This does not clamp t, so
// callers must.
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    auto channel = [t](float x, float y) { return x + (y - x) * t; };
    return QColor::fromRgbF(channel(a.redF(), b.redF()), channel(a.greenF(), b.greenF()), channel(a.blueF(), b.blueF()),
        channel(a.alphaF(), b.alphaF()));
}

// Every colour field of AppTheme, for lerp.
constexpr QColor AppTheme::*colourFields[] = {
    &AppTheme::primary,
    &AppTheme::onPrimary,
    &AppTheme::secondary,
    &AppTheme::onSecondary,
    &AppTheme::tertiary,
    &AppTheme::error,
    &AppTheme::onError,
    &AppTheme::errorContainer,
    &AppTheme::onErrorContainer,
    &AppTheme::surface,
    &AppTheme::onSurface,
    &AppTheme::background,
    &AppTheme::onBackground,
    &AppTheme::pageBackground,
    &AppTheme::inverseSurface,
    &AppTheme::onInverseSurface,
    &AppTheme::card,
    &AppTheme::topBar,
    &AppTheme::topBarForeground,
    &AppTheme::textPrimary,
    &AppTheme::textSecondary,
    &AppTheme::divider,
    &AppTheme::switchKnobOn,
    &AppTheme::switchKnobOff,
    &AppTheme::switchTrackOn,
    &AppTheme::switchTrackOff,
    &AppTheme::inputFill,
    &AppTheme::inputBorder,
    &AppTheme::inputLabel,
    &AppTheme::dialogBackground,
    &AppTheme::dialogTitle,
    &AppTheme::dialogContent,
    &AppTheme::hoverWash,
    &AppTheme::pressWash,
    &AppTheme::accent,
    &AppTheme::muted,
    &AppTheme::mutedLight,
    &AppTheme::mutedGround,
    &AppTheme::mutedStrong,
    &AppTheme::ink,
    &AppTheme::danger,
    &AppTheme::dangerText,
    &AppTheme::dangerDeep,
    &AppTheme::dangerLight,
    &AppTheme::dangerGround,
    &AppTheme::success,
    &AppTheme::successDeep,
    &AppTheme::info,
    &AppTheme::infoLight,
    &AppTheme::teal,
    &AppTheme::indigo,
    &AppTheme::indigoLight,
    &AppTheme::amber,
    &AppTheme::yellow,
    &AppTheme::purple,
    &AppTheme::noticeInk,
    &AppTheme::noticeTint,
    &AppTheme::noticeText,
    &AppTheme::authText,
    &AppTheme::authTextSecondary,
    &AppTheme::cardStateText,
};

// The beta notice's oranges.
const QRgb darkOrange = 0xE65100;
const QRgb lightOrange = 0xFFB74D;
const QRgb paleOrange = 0xFFF3E0;

// Sets the fields both themes share. light() and dark_() call it first, so any field they set
// afterwards overrides what is written here.
void fillShared(AppTheme &t)
{
    t.primary = t.secondary = rgb(0x90BFFF);
    t.onPrimary = t.onSecondary = Qt::black;
    t.tertiary = rgb(0xFFDA78);
    t.error = t.errorContainer = rgb(0xFF918A);
    t.switchKnobOn = rgb(0xCEF595);
    // The on track is the on knob's colour at half alpha.
    t.switchTrackOn = withAlpha(rgb(0xCEF595), 0.5);
    // The named colours read alike on both themes, except the beta notice's.
    t.accent = rgb(0xFF9800);
    t.muted = rgb(0x9E9E9E);
    t.mutedLight = rgb(0xBDBDBD);
    t.mutedGround = rgb(0xEEEEEE);
    t.mutedStrong = rgb(0x757575);
    t.ink = rgb(0x212121);
    t.danger = rgb(0xF44336);
    t.dangerText = rgb(0xD32F2F);
    t.dangerDeep = rgb(0xB71C1C);
    t.dangerLight = rgb(0xFFCDD2);
    t.dangerGround = rgb(0xFFEBEE);
    t.success = rgb(0x4CAF50);
    t.successDeep = rgb(0x1B5E20);
    t.info = rgb(0x2196F3);
    t.infoLight = rgb(0x03A9F4);
    t.teal = rgb(0x009688);
    t.indigo = rgb(0x3F51B5);
    t.indigoLight = rgb(0xC5CAE9);
    t.amber = rgb(0xFFC107);
    t.yellow = rgb(0xFBC02D);
    t.purple = rgb(0x9C27B0);
    t.noticeInk = rgb(darkOrange);
    t.authText = rgb(0x1F2937);
    t.authTextSecondary = rgb(0x6B7280);
    t.cardStateText = rgb(0x969AA6);
}

} // namespace

// inputFill is set invalid here. palette() reads that as a fall-back to background, and lerp
// leaves the field out of the blend.
AppTheme AppTheme::light()
{
    AppTheme t;
    t.dark = false;
    fillShared(t);
    t.onError = t.onErrorContainer = Qt::white;
    t.surface = rgb(0xF4F6FB);
    t.onSurface = Qt::black;
    t.background = Qt::white;
    t.onBackground = Qt::black;
    t.pageBackground = Qt::white;
    t.inverseSurface = Qt::black;
    t.onInverseSurface = rgb(0xF4F6FB);
    t.card = rgb(0xF4F6FB);
    t.topBar = Qt::white;
    t.topBarForeground = Qt::black;
    t.textPrimary = Qt::black;
    t.textSecondary = rgb(0x969AA6);
    t.divider = rgb(0xEAEDF6);
    t.switchKnobOff = rgb(0x969AA6);
    t.switchTrackOff = rgb(0xC3C8D5);
    t.inputFill = QColor(); // the default field
    t.inputBorder = rgb(0x969AA6);
    t.inputLabel = rgb(0x969AA6);
    t.dialogBackground = rgb(0xF4F6FB);
    t.dialogTitle = Qt::black;
    t.dialogContent = Qt::black;
    t.hoverWash = withAlpha(Qt::black, 0.06);
    t.pressWash = withAlpha(Qt::black, 0.12);
    t.noticeTint = rgb(paleOrange);
    t.noticeText = rgb(darkOrange);
    return t;
}

// Mirrors light() field for field after fillShared. Beside the colours, the dark flag also changes
// the dialog fonts.
AppTheme AppTheme::dark_()
{
    AppTheme t;
    t.dark = true;
    fillShared(t);
    t.onError = t.onErrorContainer = Qt::black;
    t.surface = rgb(0x111318);
    t.onSurface = Qt::white;
    t.background = rgb(0x121212);
    t.onBackground = Qt::white;
    t.pageBackground = Qt::black;
    t.inverseSurface = Qt::white;
    t.onInverseSurface = rgb(0x111318);
    t.card = rgb(0x111318);
    t.topBar = Qt::black;
    t.topBarForeground = Qt::white;
    t.textPrimary = Qt::white;
    t.textSecondary = rgb(0x636774);
    t.divider = rgb(0x171A21);
    t.switchKnobOff = rgb(0x636774);
    t.switchTrackOff = rgb(0x353946);
    t.inputFill = rgb(0x171A21);
    t.inputBorder = rgb(0x353946);
    t.inputLabel = rgb(0x636774);
    t.dialogBackground = rgb(0x111318);
    t.dialogTitle = Qt::white;
    t.dialogContent = Qt::white;
    t.hoverWash = withAlpha(Qt::white, 0.08);
    t.pressWash = withAlpha(Qt::white, 0.16);
    // The notice box is the dark orange at 30% alpha, so it tints the ground beneath it instead of
    // covering it.
    t.noticeTint = withAlpha(rgb(darkOrange), 0.3);
    t.noticeText = rgb(lightOrange);
    return t;
}

AppTheme AppTheme::lerp(const AppTheme &a, const AppTheme &b, qreal t)
{
    AppTheme out = t < 0.5 ? a : b;
    for (const auto field : colourFields) {
        const QColor &from = a.*field;
        const QColor &to = b.*field;
        // A colour that is invalid on either side is not blended. It keeps the value of whichever
        // theme out was copied from, so light's invalid inputFill switches to dark's in one step
        // at the midpoint.
        if (from.isValid() && to.isValid())
            out.*field = mix(from, to, qBound<qreal>(0, t, 1));
    }
    return out;
}

// All three groups get the same colours, except that the disabled group's text roles use
// textSecondary. Base falls back to background when inputFill is invalid, as it is in the light
// theme.
QPalette AppTheme::palette() const
{
    QPalette p;
    const QColor base = inputFill.isValid() ? inputFill : background;
    for (const auto group : { QPalette::Active, QPalette::Inactive, QPalette::Disabled }) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = disabled ? textSecondary : textPrimary;
        p.setColor(group, QPalette::Window, pageBackground);
        p.setColor(group, QPalette::WindowText, disabled ? textSecondary : onBackground);
        p.setColor(group, QPalette::Base, base);
        p.setColor(group, QPalette::AlternateBase, surface);
        p.setColor(group, QPalette::Text, text);
        p.setColor(group, QPalette::PlaceholderText, textSecondary);
        p.setColor(group, QPalette::Button, surface);
        p.setColor(group, QPalette::ButtonText, disabled ? textSecondary : onSurface);
        p.setColor(group, QPalette::BrightText, error);
        p.setColor(group, QPalette::Highlight, primary);
        p.setColor(group, QPalette::HighlightedText, onPrimary);
        p.setColor(group, QPalette::Link, primary);
        p.setColor(group, QPalette::ToolTipBase, inverseSurface);
        p.setColor(group, QPalette::ToolTipText, onInverseSurface);
        // ToggleSwitch paints its off knob with Light and its off track with Mid, so those follow
        // surface and inputBorder.
        p.setColor(group, QPalette::Light, surface.lighter(110));
        p.setColor(group, QPalette::Midlight, divider);
        p.setColor(group, QPalette::Mid, inputBorder);
        p.setColor(group, QPalette::Dark, textSecondary);
        p.setColor(group, QPalette::Shadow, Qt::black);
    }
    return p;
}

// Arrow buttons collapse to zero size and the bar's page area stays transparent, so only the
// handle, in textSecondary, shows. The radius argument is half the thickness: 4 for 8.
QString AppTheme::styleSheet() const
{
    // The knob is always shown, 8 thick with round ends, and can be dragged.
    const QString knob = textSecondary.name();
    return QStringLiteral("QScrollBar:vertical { background: transparent; width: %1px; margin: 0; }"
                          "QScrollBar:horizontal { background: transparent; height: %1px; margin: 0; }"
                          "QScrollBar::handle { background: %2; border-radius: %3px; min-height: 24px; "
                          "min-width: 24px; }"
                          "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                          "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(scrollBarThickness)
        .arg(knob)
        .arg(scrollBarThickness / 2);
}

// Static: it starts from the application font, so the family follows that font, and only the pixel
// size and weight change. A value outside the switch would return the application font unchanged.
QFont AppTheme::textFont(TextStyle style)
{
    QFont font = QApplication::font();
    auto set = [&font](int pixels, QFont::Weight weight) {
        font.setPixelSize(pixels);
        font.setWeight(weight);
    };
    switch (style) {
    case TextStyle::titleLarge:
        set(22, QFont::Normal);
        break;
    case TextStyle::titleMedium:
        set(16, QFont::Medium);
        break;
    case TextStyle::titleSmall:
        set(14, QFont::Medium);
        break;
    case TextStyle::bodyLarge:
        set(16, QFont::Normal);
        break;
    case TextStyle::bodyMedium:
        set(14, QFont::Normal);
        break;
    case TextStyle::bodySmall:
        set(12, QFont::Normal);
        break;
    case TextStyle::labelLarge:
        set(14, QFont::Medium);
        break;
    }
    return font;
}

QFont AppTheme::dialogTitleFont() const
{
    QFont font = QApplication::font();
    font.setPixelSize(dark ? 20 : 24);
    font.setWeight(dark ? QFont::Bold : QFont::Normal);
    return font;
}

QFont AppTheme::dialogContentFont() const
{
    return textFont(dark ? TextStyle::bodyLarge : TextStyle::bodyMedium);
}

QColor AppTheme::textColor(TextStyle style) const
{
    // Reads the member the role points at, so the result depends on which theme is asked.
    return this->*textRole(style);
}

// Only the small title and the small body take textSecondary; every other style takes textPrimary.
ThemeRole textRole(TextStyle style)
{
    return style == TextStyle::titleSmall || style == TextStyle::bodySmall ? &AppTheme::textSecondary
                                                                           : &AppTheme::textPrimary;
}

const AppTheme &theme()
{
    return ThemeController::instance().current();
}

ThemeController &ThemeController::instance()
{
    // Built on the first call with no parent; every later call returns the same object.
    static ThemeController *controller = new ThemeController();
    return *controller;
}

// Starts on the light theme with _applied still false: _current holds light, but no palette has
// reached the application yet.
ThemeController::ThemeController()
    : _current(AppTheme::light())
    , _target(_current)
{
}

void ThemeController::apply(const AppTheme &theme, int durationMs)
{
    // _applied lets the first apply through even when it asks for the light theme the constructor
    // already holds, so the palette is pushed at least once. Comparing with _target rather than
    // _current makes a repeat request during a fade towards the same theme a no-op.
    if (_applied && theme == _target)
        return;
    _applied = true;
    _target = theme;
    // Stops a running fade so its steps no longer write over the new target. The fade was started
    // with DeleteWhenStopped, so stopping it also disposes of it.
    if (_fade)
        _fade->stop();
    if (durationMs <= 0) {
        show(theme);
        return;
    }
    // A fade starts from what is on screen, so interrupting a fade carries on from its mid-way
    // colours instead of jumping back.
    _from = _current;
    auto *fade = new QVariantAnimation(this);
    _fade = fade;
    fade->setDuration(durationMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // _from and _target are members read at each step, so the lambda captures only this and always
    // blends towards the latest target.
    connect(fade, &QVariantAnimation::valueChanged, this,
        [this](const QVariant &value) { show(AppTheme::lerp(_from, _target, value.toReal())); });
    // Once the animation finishes, _target itself is shown, so the fade ends on the exact theme
    // rather than on a blended copy.
    connect(fade, &QVariantAnimation::finished, this, [this] { show(_target); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

// Records theme as current. Only in a widget application does it switch to Fusion (the first time)
// and push the palette; changed() is emitted in every case.
void ThemeController::show(const AppTheme &theme)
{
    _current = theme;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (QApplication::style()->name() != QLatin1String("fusion"))
            QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The palette is set on every call, each fade step included.
        QApplication::setPalette(theme.palette());
        // The style sheet re-polishes every widget: set it once per target, not per fade step.
        const QString sheet = _target.styleSheet();
        if (qApp->styleSheet() != sheet)
            qApp->setStyleSheet(sheet);
    }
    Q_EMIT changed();
}

} // namespace quillane::ui
