#pragma once

#include "ui/kit/app_theme.h"

#include <QColor>
#include <QComboBox>
#include <QString>
#include <QWidget>

class QLabel;

// Small pieces the dashboard's views share.
namespace quillane::dashboard_parts {

// A menu of the controls row. Closed, it lets the mouse wheel pass to the
// page that holds it (which scrolls) and takes neither a new entry nor the
// focus from it; its list opens with a click or the activation keys.
class MenuBox : public QComboBox {
public:
    explicit MenuBox(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A Material icon of this size and colour, centred.
QLabel *iconLabel(const QString &name, int size, const QColor &color);
// A centred, wrapping plain-text label in the text style (and the colour of
// this role, when given) that follows every theme change.
QLabel *textLabel(const QString &text, ui::TextStyle style, ui::ThemeRole role = nullptr);
// The child in the middle of a holder, at most maxWidth wide.
QWidget *centred(QWidget *child, int maxWidth = QWIDGETSIZE_MAX);

} // namespace quillane::dashboard_parts
