#pragma once

#include "providers/theme_provider.h"
#include "ui/kit/app_theme.h"
#include "ui/kit/controls.h"

#include <QColor>
#include <QLabel>
#include <QScrollArea>
#include <QString>

class QAbstractButton;

namespace quillane {
class AppState;
}

namespace quillane::ui {

// Small building blocks shared by the account and notification screens.

// The colour theme of a brightness.
AppTheme themeFor(ThemeBrightness brightness);

// A plain-text label in a text style, in the colour of this role of the
// theme (none: the theme's colour of the style). It follows every theme change.
QLabel *makeLabel(const QString &text, TextStyle style, Qt::Alignment alignment = Qt::AlignLeft,
    ThemeRole role = nullptr, QWidget *parent = nullptr);

// A vertically scrolling area that shows `column` centred, at most maxWidth wide.
QScrollArea *centredColumn(QWidget *column, int maxWidth, QWidget *parent = nullptr);

// The icon of a button with a caption, in the given colour.
void setButtonIcon(QAbstractButton *button, const QString &iconName, const QColor &color);

// The "Log Out" text button with its icon; a click logs the state out (nothing once the state is gone).
QAbstractButton *makeLogOutButton(AppState *state, QWidget *parent = nullptr);

// The application logo, this many logical pixels high, sharp at the screen's pixel ratio.
QLabel *makeLogo(QWidget *parent = nullptr, int height = 120);

} // namespace quillane::ui
