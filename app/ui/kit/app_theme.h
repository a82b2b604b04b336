#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointer>
#include <QString>

class QVariantAnimation;
class QWidget;

namespace quillane::ui {

// The application's two colour themes, as colour values by role, and the
// text styles every screen uses.
//
// Screens read the active theme from ThemeController::current() and repaint on
// ThemeController::changed (or on QEvent::PaletteChange, which follows it):
//
//   const AppTheme &theme = ThemeController::instance().current();
//   painter.fillRect(rect, theme.card);
//   label->setFont(AppTheme::textFont(TextStyle::bodyMedium));
struct AppTheme {
    bool dark = false;
    QColor primary, onPrimary, secondary, onSecondary, tertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, background, onBackground, pageBackground;
    QColor inverseSurface, onInverseSurface; // the transient message bar
    QColor card; // corner radius cardRadius, no shadow
    QColor topBar, topBarForeground;
    QColor textPrimary; // title (medium) and body (large, medium)
    QColor textSecondary; // title (small) and body (small)
    QColor divider;
    QColor switchKnobOn, switchKnobOff, switchTrackOn, switchTrackOff;
    QColor inputFill; // invalid: the default (unfilled) field
    QColor inputBorder, inputLabel;
    QColor dialogBackground, dialogTitle, dialogContent;
    // Washes over a control: the pointer on it, a press held on it (the
    // keyboard focus is the primary colour's ring).
    QColor hoverWash, pressWash;

    // Named colours the screens use beside the roles above.
    QColor accent; // the orange of the account screens, the dialogs' controls and the pills
    QColor muted, mutedLight, mutedGround, mutedStrong, ink; // greys, from mid to light, a darker one, near-black
    QColor danger, dangerText, dangerDeep, dangerLight, dangerGround; // reds
    QColor success, successDeep; // greens
    QColor info, infoLight, teal, indigo, indigoLight, amber, yellow, purple;
    QColor noticeInk, noticeTint, noticeText; // the beta notice: dot and border, box, label and link
    QColor authText, authTextSecondary; // the sign-in card's texts on its light ground
    QColor cardStateText; // a card's state text on the card's own colour

    static constexpr int cardRadius = 24;
    static constexpr int inputRadius = 12;
    static constexpr int scrollBarThickness = 8;
    static constexpr int scrollBarRadius = 10;

    static AppTheme light();
    static AppTheme dark_();
    // Each colour a fraction t (0..1) of the way from a to b.
    static AppTheme lerp(const AppTheme &a, const AppTheme &b, qreal t);

    // The widgets' palette of this theme (Fusion style).
    QPalette palette() const;
    // The application style sheet of this theme: scroll bars only.
    QString styleSheet() const;

    // Material text styles by name: size and weight.
    enum class TextStyle { titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge };
    static QFont textFont(TextStyle style);
    // The colour of a text style in this theme.
    QColor textColor(TextStyle style) const;
    // The in-window dialogs' title and content: Material's dialog styles in
    // the light theme (24 normal, 14), 20 bold and 16 in the dark one.
    QFont dialogTitleFont() const;
    QFont dialogContentFont() const;

    bool operator==(const AppTheme &) const = default;
};

using TextStyle = AppTheme::TextStyle;

// A colour by its role in the theme, read from whichever theme is shown.
using ThemeRole = QColor AppTheme::*;
// The role of a text style's colour (AppTheme::textColor).
ThemeRole textRole(TextStyle style);

// The theme shown by the application: applies a theme's palette and style
// sheet to the whole application, with an optional cross-fade. One instance.
//
//   ThemeController::instance().apply(AppTheme::dark_(), 200);
class ThemeController : public QObject {
    Q_OBJECT
public:
    static ThemeController &instance();

    // The theme shown at this moment (mid-way through a cross-fade as well).
    const AppTheme &current() const { return _current; }
    // The theme the last apply() asked for.
    const AppTheme &target() const { return _target; }

    // Shows the theme, cross-fading over durationMs (0: at once). Asking for
    // the theme already shown or on its way does nothing.
    void apply(const AppTheme &theme, int durationMs = 0);

Q_SIGNALS:
    // The shown colours changed (every step of a cross-fade).
    void changed();

private:
    ThemeController();
    void show(const AppTheme &theme);

    AppTheme _current;
    AppTheme _target;
    AppTheme _from;
    bool _applied = false;
    QPointer<QVariantAnimation> _fade;
};

// The theme shown at this moment (ThemeController::instance().current()).
const AppTheme &theme();

// Calls apply with the theme shown now and again at every change (each step
// of a cross-fade too), for as long as owner lives.
//
//   followTheme(label, [label](const AppTheme &theme) { setLabelColor(label, theme.muted); });
template <typename Apply> void followTheme(QObject *owner, Apply apply)
{
    apply(theme());
    QObject::connect(&ThemeController::instance(), &ThemeController::changed, owner, [apply] { apply(theme()); });
}

} // namespace quillane::ui
