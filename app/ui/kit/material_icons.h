#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

class QPainter;
class QRectF;

namespace quillane::ui {

// Material Design icons by name, drawn from the system's Material Icons font
// (Debian: fonts-material-design-icons-iconfont) through its ligatures.
//
// Only names on the checked list (MaterialIcons::knownNames, tested against the
// font) are drawn; an unknown name draws nothing and logs one warning, so a typo
// never shows up as a word on screen. Add a name to the list in
// material_icons.cpp before using it.
//
//   button->setIcon(MaterialIcons::icon(QStringLiteral("refresh"), palette().color(QPalette::ButtonText)));
//   MaterialIcons::paint(painter, rect, QStringLiteral("science"), theme().noticeInk);
//
// The font has no "_outlined" variants: use the filled name.
class MaterialIcons {
public:
    // Where the font is read from.
    static QString fontPath();
    // The icon font's family (loaded on first use); empty when the font is missing.
    static QString family();
    // The icon font at this pixel size.
    static QFont font(int pixelSize);

    static const QStringList &knownNames();
    static bool isKnown(const QString &name);

    // Draws the icon centred in rect, as large as the rect's smaller side.
    static void paint(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);
    // The icon as a square pixmap of size logical pixels at the given device pixel ratio.
    static QPixmap pixmap(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    // Draws the icon as paint() does, from a pixmap made once per name, size, colour and
    // device pixel ratio: for views that draw the same icons at every frame.
    static void paintCached(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);
    // An icon with a normal and a disabled (40 % opacity) mode.
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
};

} // namespace quillane::ui
