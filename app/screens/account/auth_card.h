#pragma once

#include "ui/kit/app_theme.h"

#include <QPixmap>
#include <QScrollArea>
#include <QWidget>

class QVBoxLayout;

namespace quillane::ui {

// What the sign-in and sign-up screens share: the background picture under a
// 60 % black layer, and a centred white card (90 % opacity, rounded, at most
// 400 wide) that scrolls when the window is too low.
class AuthCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxWidth = 400;
    static QColor orange() { return theme().accent; }

    explicit AuthCard(QWidget *parent = nullptr);
    QVBoxLayout *content() const { return _content; }

    // The card's heading: the picture centred, the bold title at titlePixelSize
    // and the grey subtitle under it, then a small gap.
    void addHeading(const QPixmap &picture, const QString &title, int titlePixelSize, const QString &subtitle);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *_content;
};

// The background, and a scroll area holding the card, topMargin below the top.
class AuthPage : public QWidget {
    Q_OBJECT
public:
    AuthPage(const QString &backgroundPath, int topMargin, QWidget *parent = nullptr);
    AuthCard *card() const { return _card; }
    QWidget *background() const { return _background; }
    QScrollArea *scrollArea() const { return _scroll; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *_background;
    QScrollArea *_scroll;
    AuthCard *_card;
    int _topMargin;
};

} // namespace quillane::ui
