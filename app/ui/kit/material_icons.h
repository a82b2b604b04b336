#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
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
// That font has no "_outlined" variants. The few outlined icons the screens
// use ("home_outlined", "shield_outlined", ...) come from the community
// Material Design Icons font (Debian: fonts-materialdesignicons-webfont) by
// codepoint, or, where its version lacks one, as the inner outline of the
// filled icon; they are on the checked list like the others.
class MaterialIcons {
public:
    // An outlined icon: its name here, and either the community font's name
    // for it and its codepoint there, or the filled icon it outlines.
    struct Outlined {
        QString name;
        QString communityName;
        char16_t codepoint;
        QString filled;
    };

    // Where the fonts are read from.
    static QString fontPath();
    static QString communityFontPath();
    // The icon fonts' families (loaded on first use); empty when a font is missing.
    static QString family();
    static QString communityFamily();
    static const QList<Outlined> &outlined();
    // The outlined icon of this name; null for any other name.
    static const Outlined *outlinedIcon(const QString &name);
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
