#pragma once

#include "ui/kit/app_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QLabel;

// Small controls and labels: icons on discs, a switch, round and full-width
// buttons, chips.
namespace quillane::ui {

// Spreads the items already in `row` evenly: equal room before, between and
// after them.
void spreadEvenly(QHBoxLayout *row);

// A label in this pixel size and weight (colour: the palette's text unless given).
QLabel *sizedLabel(const QString &text, int pixelSize, QFont::Weight weight, QWidget *parent,
    const QColor &color = QColor(), Qt::Alignment alignment = Qt::AlignCenter);
// The label's text in this colour, whatever the theme.
void setLabelColor(QLabel *label, const QColor &color);
// The label's text in the colour of this role of the theme shown, now and
// after every theme change (a later call replaces the role or the colour).
void setLabelColor(QLabel *label, ThemeRole role);

// A colour at this opacity.
QColor withAlpha(QColor color, qreal alpha);

// A round disc (or a square with rounded corners) with a Material icon at its centre.
class IconDisc : public QWidget {
    Q_OBJECT
public:
    IconDisc(const QString &iconName, int iconSize, int padding, QWidget *parent = nullptr);
    void setIconName(const QString &name);
    void setColors(const QColor &disc, const QColor &icon);
    // A square ground with corners of this radius in place of the disc.
    void setCornerRadius(qreal radius);
    const QString &iconName() const { return _iconName; }
    QColor iconColor() const { return _icon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _iconName;
    int _iconSize;
    int _padding;
    std::optional<qreal> _cornerRadius;
    QColor _disc;
    QColor _icon;
};

// An on/off switch that shows a value it is given and keeps none of its
// own: a click only asks for the other value (switchRequested).
class ToggleSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return _on; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void switchRequested(bool on);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _on = false;
};

// A round tonal icon button with a caption below it.
class CaptionedIconButton : public QAbstractButton {
    Q_OBJECT
public:
    CaptionedIconButton(
        const QString &iconName, const QString &caption, int iconSize, int captionPixelSize, QWidget *parent = nullptr);
    const QString &iconName() const { return _iconName; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRectF discRect() const;
    QString _iconName;
    int _iconSize;
    int _captionPixelSize;
};

// A round button in a solid colour with a white Material icon.
class FilledIconButton : public QAbstractButton {
    Q_OBJECT
public:
    FilledIconButton(const QString &iconName, int iconSize, const QColor &ground, QWidget *parent = nullptr);
    void setIconName(const QString &name);
    const QString &iconName() const { return _iconName; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _iconName;
    int _iconSize;
    QColor _ground;
};

// A full-width button with an optional icon and a caption in white on a
// solid rounded ground.
class SolidButton : public QAbstractButton {
    Q_OBJECT
public:
    SolidButton(const QString &iconName, const QString &caption, QWidget *parent = nullptr);
    void setGround(const QColor &color);
    QColor ground() const;
    void setRadius(qreal radius);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _iconName;
    QColor _ground; // invalid: the theme's accent
    qreal _radius = 12;
};

// A selectable chip (the climate dialog's modes and fan modes).
class Chip : public QAbstractButton {
    Q_OBJECT
public:
    Chip(const QString &label, QWidget *parent = nullptr);
    void setSelected(bool selected, const QColor &tint);
    bool isSelected() const { return _selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool _selected = false;
    QColor _tint;
};

} // namespace quillane::ui
