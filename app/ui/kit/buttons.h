#pragma once

#include <QColor>
#include <QPushButton>
#include <QToolButton>

#include <optional>

namespace quillane::ui {

class ProgressCircle;

// The button styles every screen uses. All three draw a 2-pixel focus ring
// in the theme's primary colour while they have the keyboard focus, and are
// pressed by the activation keys (ActivationKeys).
//
//   auto *signIn = new FilledButton(QStringLiteral("Sign In"));
//   signIn->setColors(theme().accent, Qt::white);
//   signIn->setLoading(true);      // disabled, a 20 x 20 white circle instead of the caption
//
//   auto *link = new TextButton(QStringLiteral("Forgot Password?"));
//   auto *close = new IconButton(QStringLiteral("close"), 16);

// A filled button with a stadium shape and a caption, optionally busy.
class FilledButton : public QPushButton {
    Q_OBJECT
public:
    explicit FilledButton(const QString &text = QString(), QWidget *parent = nullptr);

    // Invalid colours: the theme's primary and on-primary colours.
    void setColors(const QColor &background, const QColor &foreground);
    QColor background() const;
    QColor foreground() const;

    // While loading the button is disabled and shows a small progress circle.
    void setLoading(bool loading);
    bool isLoading() const { return _loading; }
    ProgressCircle *progressCircle() const { return _spinner; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QColor _background;
    QColor _foreground;
    bool _loading = false;
    ProgressCircle *_spinner;
};

// A flat button showing only its caption, in the primary colour unless given one.
class TextButton : public QPushButton {
    Q_OBJECT
public:
    explicit TextButton(const QString &text = QString(), QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QColor color() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
};

// A round button showing one Material icon.
class IconButton : public QToolButton {
    Q_OBJECT
public:
    explicit IconButton(const QString &iconName = QString(), int iconSize = 24, QWidget *parent = nullptr);

    void setIconName(const QString &name);
    const QString &iconName() const { return _iconName; }
    // Invalid: the palette's button text colour.
    void setColor(const QColor &color);
    QColor color() const;
    // Inner space around the icon (8 by default; 0 for a compact button).
    void setPadding(int padding);
    // A disc of this colour under the button (invalid: none), for a button
    // that stays over content scrolling beneath it.
    void setGround(const QColor &ground);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _iconName;
    int _iconSize;
    int _padding = 8;
    QColor _color;
    QColor _ground;
};

// An icon on a disc: a Material icon of iconSize at the centre of disc, on a
// ground of this colour (transparent: none), round, or a square with corners
// of cornerRadius when one is given. Every round icon button paints with it.
void paintIconDisc(QPainter &painter, const QRectF &disc, const QString &iconName, qreal iconSize, const QColor &ground,
    const QColor &ink, std::optional<qreal> cornerRadius = std::nullopt);

// Draws the keyboard-focus ring around rect (rounded by radius).
void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius);

// The theme's wash over a control that is pressed or under the pointer;
// transparent for a disabled control and otherwise.
QColor interactionWash(bool enabled, bool pressed, bool hovered);

// Repaints `painted` (default: the widget itself) whenever the pointer
// enters or leaves `widget`, a press on it begins or ends, or it gains or
// loses the keyboard focus: for controls that draw those states themselves.
void repaintOnInteraction(QWidget *widget, QWidget *painted = nullptr);

} // namespace quillane::ui
