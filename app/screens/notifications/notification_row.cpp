/*
 * Builds one notification row as a card widget that sits inside the row widget and slides sideways
 * with the swipe. The row widget itself paints the red ground with the bin, and only while the
 * card is shifted. A press records where it started and the first move decides the drag's axis
 * once. Sideways moves shift the card only towards the dismissing side. Release then reports a
 * tap, completes the dismissal (hide, then swiped), or animates the card back to zero. _offset is
 * the state they share: setOffset stores it, placeCard moves the card by it and paintEvent tests
 * it.
 */
#include "screens/notifications/notification_row.h"

#include "screens/common/screen_parts.h"
#include "screens/notifications/notification_presentation.h"
#include "ui/kit/buttons.h"
#include "ui/kit/material_icons.h"
#include "ui/kit/plain_text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace quillane::ui {

namespace {

// Shared by the card ground, its wash, the focus ring and the red ground behind, so all four line
// up.
constexpr int cardRadius = 12;
constexpr int circleSize = 40;

// The text cut to at most maxLines lines of this width: its own line breaks
// start new lines, a longer line wraps (inside a word when it must), and the
// last line holds the rest joined by blanks, ending in an ellipsis when it
// is cut.
QString elidedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    // A zero or negative width (before the first layout) gives nothing to measure, so the text
    // goes back uncut; the label cuts it again on its next resize.
    if (width <= 0)
        return text;
    // CRLF is replaced first so that it becomes one break and not two. Then every break becomes
    // QChar::LineSeparator, which QTextLayout takes as a forced line break.
    QString laidOut = text;
    laidOut.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    laidOut.replace(u'\r', u'\n');
    laidOut.replace(u'\n', QChar::LineSeparator);
    const QFontMetrics metrics(font);
    QTextLayout layout(laidOut, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    bool more = false;
    // One line more than maxLines is created, only to learn that text remains: with maxLines 2 and
    // a text that lays out to four lines, lines one and two are kept and the valid third sets
    // more.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        lines.append(laidOut.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    // An empty text yields no line at all.
    if (lines.isEmpty())
        return QString();
    // start sums the lengths of the kept lines before the last one. Example: "ab cd ef" laid out
    // as "ab ", "cd ", "ef" with maxLines 2 gives start 3, so the last line becomes "cd ef" elided
    // to the width.
    if (more) {
        // The rest of the text after the last shown line start, cut to one line.
        qsizetype start = 0;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            start += lines.at(i).size();
        QString rest = laidOut.mid(start);
        rest.replace(QChar::LineSeparator, u' ');
        lines.last() = metrics.elidedText(rest.simplified(), Qt::ElideRight, width);
    }
    // Drops the blanks, and the separator a line may end with, from both ends of each line.
    for (QString &line : lines)
        line = line.trimmed();
    // The plain-text label shows each '\n' as a line break.
    return lines.join(QLatin1Char('\n'));
}

// A label that shows its text cut to a number of lines with an ellipsis; a
// long text is cut to its start first, which is all the lines can show.
class ElidedLabel : public QLabel {
public:
    ElidedLabel(const QString &text, int maxLines, QWidget *parent = nullptr)
        : QLabel(parent)
        , _full(shownText(text))
        , _maxLines(maxLines)
    {
        setTextFormat(Qt::PlainText);
        // A text of fewer lines starts at the top, as every other row's does.
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The width is ignored so a long text never widens the layout. The height stays at
        // maxLines line spacings, so a one-line message still takes two lines of room.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(fontMetrics().lineSpacing() * maxLines);
        // The tooltip keeps the whole text that the lines cut.
        setToolTip(plainToolTip(text));
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        // The width decides where lines break, so the text is cut again at every resize.
        setText(elidedLines(_full, font(), width(), _maxLines));
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // A setFont after construction (as the row does for the title and message) changes the
        // line spacing, so the fixed height is worked out again.
        if (event->type() == QEvent::FontChange)
            setFixedHeight(fontMetrics().lineSpacing() * _maxLines);
    }

private:
    QString _full;
    int _maxLines;
};

// The category's circle with its icon in white.
class CategoryCircle : public QWidget {
public:
    CategoryCircle(notifications::CategoryStyle style, QWidget *parent)
        : QWidget(parent)
        , _style(std::move(style))
    {
        setFixedSize(circleSize, circleSize);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(_style.color);
        painter.drawEllipse(rect());
        // Inset by 9 on each side: a 22 px icon in the 40 px circle.
        MaterialIcons::paint(painter, QRectF(rect()).adjusted(9, 9, -9, -9), _style.iconName, Qt::white);
    }

private:
    notifications::CategoryStyle _style;
};

// The card ground of a row, with the row's hover and press washes and its
// focus ring.
class RowCard : public QWidget {
public:
    explicit RowCard(NotificationRow *row)
        : QWidget(row)
        , _row(row)
    {
        repaintOnInteraction(row, this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF area(rect());
        // Card colour first, then the interaction wash in the same rounded shape over it. Both are
        // read from the row's state at each paint.
        painter.setBrush(ThemeController::instance().current().card);
        painter.drawRoundedRect(area, cardRadius, cardRadius);
        painter.setBrush(interactionWash(_row->isEnabled(), _row->isPressed(), _row->underMouse()));
        painter.drawRoundedRect(area, cardRadius, cardRadius);
        if (_row->hasFocus())
            paintFocusRing(painter, area, cardRadius);
    }

private:
    NotificationRow *_row;
};

// A 16 px icon of the attachment line, in a label fixed to that size.
QLabel *iconLabel(const QString &name, const QColor &color)
{
    auto *label = new QLabel();
    label->setPixmap(MaterialIcons::pixmap(name, 16, color));
    label->setFixedSize(16, 16);
    return label;
}

} // namespace

// The layout is set on _card, not on the row, so all the content moves with the card while the row
// stays put.
NotificationRow::NotificationRow(AppNotification notification, QString time, QWidget *parent)
    : QWidget(parent)
    , _notification(std::move(notification))
    , _card(new RowCard(this))
{
    const notifications::CategoryStyle style = notifications::categoryStyle(_notification.category());
    setAccessibleName(_notification.title());

    auto *row = new QHBoxLayout(_card);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(16);
    row->addWidget(new CategoryCircle(style, _card), 0, Qt::AlignTop);

    auto *lines = new QVBoxLayout();
    lines->setSpacing(4);
    auto *first = new QHBoxLayout();
    first->setSpacing(8);
    _title = new ElidedLabel(_notification.title(), 1);
    QFont bold = AppTheme::textFont(TextStyle::titleMedium);
    bold.setBold(true);
    _title->setFont(bold);
    first->addWidget(_title, 1);
    _badge = new QLabel(style.label);
    QFont badgeFont = AppTheme::textFont(TextStyle::bodySmall);
    badgeFont.setBold(true);
    _badge->setFont(badgeFont);
    QColor tint = style.color;
    // The badge ground is the category colour at 20% opacity. HexArgb keeps that alpha in the
    // style sheet's colour, which a plain name() would drop.
    tint.setAlphaF(0.2);
    _badge->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 2px 8px; }")
                              .arg(style.color.name(), tint.name(QColor::HexArgb)));
    first->addWidget(_badge, 0, Qt::AlignVCenter);
    lines->addLayout(first);

    _message = new ElidedLabel(_notification.message(), 2);
    _message->setFont(AppTheme::textFont(TextStyle::bodyMedium));
    lines->addWidget(_message);

    _attachments = new QWidget();
    auto *attachmentRow = new QHBoxLayout(_attachments);
    attachmentRow->setContentsMargins(0, 0, 0, 0);
    attachmentRow->setSpacing(4);
    QStringList parts;
    for (const notifications::AttachmentCount &count : notifications::attachmentCounts(_notification)) {
        attachmentRow->addWidget(iconLabel(count.iconName, theme().muted));
        QLabel *number = makeLabel(QString::number(count.count), TextStyle::bodySmall, Qt::AlignLeft, &AppTheme::muted);
        number->setWordWrap(false);
        attachmentRow->addWidget(number);
        attachmentRow->addSpacing(8);
        // The text form joins each item's icon name and count, so two items read like "<icon> 2
        // <icon> 1".
        parts.append(count.iconName + QLatin1Char(' ') + QString::number(count.count));
    }
    attachmentRow->addStretch(1);
    _attachmentText = new QLabel(parts.join(QLatin1Char(' ')), _attachments);
    _attachmentText->hide(); // the line's text form, for accessibility
    _attachments->setAccessibleName(_attachmentText->text());
    // hasAttachmentLine tests isHidden and not isVisible, so the answer holds before the row
    // itself is shown.
    _attachments->setVisible(!parts.isEmpty());
    lines->addWidget(_attachments);

    _time = makeLabel(time, TextStyle::bodySmall, Qt::AlignLeft, &AppTheme::muted);
    lines->addWidget(_time);
    row->addLayout(lines, 1);

    // The row has no layout of its own (the card is placed by hand), so sizeHint reports the card
    // layout's height and the row is fixed to it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(sizeHint().height());
    setCursor(Qt::PointingHandCursor);
    // A Tab stop (and the focus goes to a clicked row): the activation keys open its detail.
    setFocusPolicy(Qt::StrongFocus);
}

void NotificationRow::keyPressEvent(QKeyEvent *event)
{
    // Auto-repeats are accepted but ignored, so holding the key reports one tap; accepting keeps
    // the key from reaching the parent.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Select) {
        if (!event->isAutoRepeat())
            Q_EMIT tapped();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void NotificationRow::setTime(const QString &time)
{
    _time->setText(time);
}
QString NotificationRow::timeText() const
{
    return _time->text();
}
QString NotificationRow::attachmentText() const
{
    return hasAttachmentLine() ? _attachmentText->text() : QString();
}
bool NotificationRow::hasAttachmentLine() const
{
    return !_attachments->isHidden();
}

QSize NotificationRow::sizeHint() const
{
    return QSize(360, _card->layout()->sizeHint().height());
}

qreal NotificationRow::dismissDirection() const
{
    return layoutDirection() == Qt::RightToLeft ? 1.0 : -1.0;
}

// The running settle animation is stopped first, or it would keep writing the offset after the
// reset. show() undoes the hide of a dismissal.
void NotificationRow::restore()
{
    _pressed = false;
    _axis = DragAxis::undecided;
    if (_settle)
        _settle->stop();
    setOffset(0);
    show();
}

void NotificationRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A new press stops the card sliding back, so the animation no longer writes the offset under
    // the new drag.
    if (_settle)
        _settle->stop();
    _pressed = true;
    _axis = DragAxis::undecided;
    // Taken in the row's coordinates, which the card's shift does not move, so the deltas stay
    // measured from a fixed point.
    _pressPos = event->position();
    event->accept();
}

void NotificationRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressed)
        return QWidget::mouseMoveEvent(event);
    const QPointF delta = event->position() - _pressPos;
    // A drag along the list (drag-to-refresh) is neither a tap nor a swipe.
    if (_axis == DragAxis::undecided)
        _axis = dragAxisOf(delta);
    if (_axis == DragAxis::sideways) {
        // Only the dismissing direction moves the card.
        const qreal along = delta.x() * dismissDirection();
        setOffset(qMax<qreal>(0, along) * dismissDirection());
    }
    event->accept();
}

void NotificationRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressed || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    _pressed = false;
    // Resets the axis for the next press while keeping this drag's.
    const DragAxis axis = std::exchange(_axis, DragAxis::undecided);
    if (axis != DragAxis::sideways) {
        // A release with the axis still undecided is a tap only inside the row; released outside,
        // the press is dropped.
        if (axis == DragAxis::undecided && rect().contains(event->position().toPoint()))
            Q_EMIT tapped();
        return;
    }
    // Example: width 300 and threshold 0.4 need |offset| ≥ 120, so -130 in a left-to-right layout
    // goes through. The sign test requires the dismissing side.
    if (qAbs(_offset) >= width() * dismissThreshold && _offset * dismissDirection() > 0) {
        // The swipe went through: the row leaves the list now.
        setOffset(width() * dismissDirection());
        hide();
        Q_EMIT swiped();
        return;
    }
    // Not far enough: the card slides back.
    auto *settle = new QVariantAnimation(this);
    settle->setStartValue(_offset);
    settle->setEndValue(0.0);
    settle->setDuration(150);
    connect(
        settle, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) { setOffset(value.toReal()); });
    _settle = settle;
    settle->start(QAbstractAnimation::DeleteWhenStopped);
}

void NotificationRow::setOffset(qreal offset)
{
    _offset = offset;
    placeCard();
    update();
}

void NotificationRow::resizeEvent(QResizeEvent *)
{
    placeCard();
}

void NotificationRow::placeCard()
{
    // The card is the row's size, shifted by the rounded offset; resizeEvent calls this too, so
    // the card follows the row's width.
    _card->setGeometry(qRound(_offset), 0, width(), height());
}

void NotificationRow::paintEvent(QPaintEvent *)
{
    // At zero offset the card covers the whole row, so nothing behind it shows.
    if (_offset == 0)
        return;
    // Behind the card: red, with a white bin at the end side.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme().danger);
    painter.drawRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    const qreal iconSize = 24;
    // The bin sits 20 px from the end side, which is the left one in a right-to-left layout.
    const qreal x = layoutDirection() == Qt::RightToLeft ? 20 : width() - 20 - iconSize;
    MaterialIcons::paint(
        painter, QRectF(x, (height() - iconSize) / 2, iconSize, iconSize), QStringLiteral("delete"), Qt::white);
}

} // namespace quillane::ui
