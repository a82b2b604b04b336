#pragma once

#include "ui/kit/app_theme.h"

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;

// Small pieces the dashboard's views share.
namespace quillane::dashboard_parts {

// A Material icon of this size and colour, centred.
QLabel *iconLabel(const QString &name, int size, const QColor &color);
// A centred, wrapping plain-text label in the text style (and the colour of
// this role, when given) that follows every theme change.
QLabel *textLabel(const QString &text, ui::TextStyle style, ui::ThemeRole role = nullptr);
// The child in the middle of a holder, at most maxWidth wide.
QWidget *centred(QWidget *child, int maxWidth = QWIDGETSIZE_MAX);

} // namespace quillane::dashboard_parts
