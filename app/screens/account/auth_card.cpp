/*
 * Implements the layout the sign-in screens share. AuthCard paints its own translucent white
 * rounded body and stacks its content in one vertical layout. AuthPage puts a dimmed background
 * under a transparent scroll area that centres the card vertically. AuthPage places both children
 * by hand in resizeEvent rather than through a layout, and fixes the card's width there.
 */
#include "screens/account/auth_card.h"

#include "screens/common/network_image.h"

#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quillane::ui {

AuthCard::AuthCard(QWidget *parent)
    : QWidget(parent)
    , _content(new QVBoxLayout(this))
{
    setMaximumWidth(maxWidth);
    _content->setContentsMargins(24, 24, 24, 24);
    // The card's text colours come from a style sheet keyed on the "secondary" and "failure"
    // properties, which labels set to pick a colour.
    _content->setSpacing(12);
    // Texts on the card are dark in both themes: the card is white. (A style
    // sheet, since the application's style sheet overrides inherited palettes.)
    setStyleSheet(QStringLiteral("QLabel { color: %1; } QLabel[secondary=\"true\"] { color: %2; } "
                                 "QLabel[failure=\"true\"] { color: %3; }")
                      .arg(theme().authText.name(), theme().authTextSecondary.name(), theme().dangerText.name()));
}

void AuthCard::addHeading(const QPixmap &picture, const QString &title, int titlePixelSize, const QString &subtitle)
{
    // The labels are created without a parent, and addWidget gives them to the card, which then
    // owns them.
    auto *image = new QLabel;
    image->setPixmap(picture);
    image->setAlignment(Qt::AlignCenter);
    _content->addWidget(image);
    auto *heading = new QLabel(title);
    QFont headingFont = heading->font();
    headingFont.setPixelSize(titlePixelSize);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setAlignment(Qt::AlignCenter);
    _content->addWidget(heading);
    auto *line = new QLabel(subtitle);
    line->setAlignment(Qt::AlignCenter);
    // Selects the constructor's grey colour rule for this label.
    line->setProperty("secondary", true);
    _content->addWidget(line);
    _content->addSpacing(8);
}

void AuthCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor white(Qt::white);
    white.setAlphaF(0.9);
    painter.setBrush(white);
    // The card has no filled background of its own, so this fill is what makes it visible.
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
}

AuthPage::AuthPage(const QString &backgroundPath, int topMargin, QWidget *parent)
    : QWidget(parent)
    , _background(new CoverImage(SignInBackground::url(backgroundPath), 0.6, this))
    , _scroll(new QScrollArea(this))
    , _card(new AuthCard)
    , _topMargin(topMargin)
{
    // _card has no parent until it is added to this holder's layout, which then owns it.
    auto *holder = new QWidget;
    holder->setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(holder);
    column->setContentsMargins(16, 16, 16, 16);
    column->addStretch(1);
    column->addWidget(_card, 0, Qt::AlignHCenter);
    column->addStretch(1);
    _card->setMinimumWidth(280);
    _scroll->setWidget(holder);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the card's controls
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport, holder and scroll area are all left transparent so the background shows around
    // the card.
    _scroll->viewport()->setAutoFillBackground(false);
    holder->setAutoFillBackground(false);
    _scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
}

void AuthPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _background->setGeometry(rect());
    // The background covers the whole page, and the scroll area starts _topMargin lower.
    _scroll->setGeometry(rect().adjusted(0, _topMargin, 0, 0));
    // The card follows the window width minus 16 on each side, capped at maxWidth. For example, a
    // width of 360 gives 328.
    _card->setFixedWidth(qMin(AuthCard::maxWidth, width() - 32));
}

} // namespace quillane::ui
