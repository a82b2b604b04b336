/*
 * Draws wrapping plain text with its own QTextLayout instead of QLabel's, so size hints and
 * painting share one layout routine. layOut runs shownText, which may cut the text to the maximum
 * line count, then lays the result out at a given width. sizeHint, minimumSizeHint and
 * heightForWidth measure through layOut, and paintEvent draws through it. extra adds the margins
 * and indent around the text. When wraps() or drawsItself() is false, every override hands back to
 * QLabel.
 */
#include "ui/kit/wrapping_label.h"

#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace quillane::ui {

namespace {

// Caps the width sizeHint asks for, in average character widths.
constexpr int preferredCharacters = 80;
// Caps the width minimumSizeHint asks for, in average character widths, so a long word can be
// squeezed and broken.
constexpr int squeezedCharacters = 8;
// Width large enough that no line wraps, used to measure the text's natural width.
constexpr qreal unbounded = 1e6;

// The text as laid out: its line breaks become the layout's own.
QString layoutText(QString text)
{
    // CRLF is replaced first so the pair becomes one break, not two; the lone CR and LF that
    // remain then become U+2028, where QTextLayout breaks lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

} // namespace

WrappingLabel::WrappingLabel(const QString &text, QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingLabel::setMaximumLineCount(int lines)
{
    if (lines == _maximumLines)
        return;
    // Negative counts are clamped to 0, meaning no limit; updateGeometry is needed because the
    // height for any width changes.
    _maximumLines = std::max(0, lines);
    updateGeometry();
    update();
}

bool WrappingLabel::wraps() const
{
    return wordWrap() && pixmap().isNull();
}

bool WrappingLabel::drawsItself() const
{
    // Selectable text needs QLabel's own text control, so only non-selectable wrapped text is
    // drawn here.
    return wraps() && !(textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard));
}

QSize WrappingLabel::extra() const
{
    const QMargins margins = contentsMargins();
    int room = 2 * margin();
    // The indent counts only horizontally and only for non-empty text, matching how paintEvent
    // narrows its area.
    if (indent() > 0 && !text().isEmpty())
        room += indent();
    return { margins.left() + margins.right() + room, margins.top() + margins.bottom() + 2 * margin() };
}

namespace {

// Lays `text` out in lines of `width`; the size the lines take.
QSizeF layOutLines(QTextLayout &layout, const QString &text, const QFont &font, const QTextOption &option, qreal width)
{
    layout.setText(text);
    layout.setFont(font);
    layout.setTextOption(option);
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    // Every line gets the full width and is stacked under the previous one; the width kept is the
    // widest natural text width, not the line width.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return { widest, y };
}

QTextOption wrappingOption(Qt::Alignment alignment, Qt::LayoutDirection direction)
{
    // Leading and trailing alignment become left or right for the direction; only the horizontal
    // part goes to the layout, and paintEvent handles the vertical part.
    QTextOption option(QStyle::visualAlignment(direction, alignment) & Qt::AlignHorizontal_Mask);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(direction);
    return option;
}

} // namespace

QString WrappingLabel::shownText(qreal width) const
{
    const QString all = layoutText(text());
    if (_maximumLines <= 0)
        return all;
    QTextLayout layout;
    layOutLines(layout, all, font(), wrappingOption(alignment(), layoutDirection()), width);
    if (layout.lineCount() <= _maximumLines)
        return all;
    // The lines before the last one allowed stay as they are; the last holds
    // what fits of the rest, on one line, with "…" at its end.
    const int lastStart = layout.lineAt(_maximumLines - 1).textStart();
    QString rest = all.mid(lastStart);
    rest.replace(QChar::LineSeparator, u' ');
    return all.left(lastStart) + QFontMetricsF(font()).elidedText(rest, Qt::ElideRight, width);
}

QSizeF WrappingLabel::layOut(QTextLayout *target, qreal width) const
{
    QTextLayout scratch;
    QTextLayout &layout = target ? *target : scratch;
    // A width below 1, as heightForWidth gives when the width is smaller than extra(), is laid out
    // at 1 instead.
    const qreal lineWidth = std::max<qreal>(1, width);
    const QSizeF taken
        = layOutLines(layout, shownText(lineWidth), font(), wrappingOption(alignment(), layoutDirection()), lineWidth);
    qreal y = taken.height();
    const qreal widest = taken.width();
    if (text().isEmpty())
        y = QFontMetricsF(font()).height();
    // Adds one pixel to the widest line but never exceeds the line width.
    return { std::min(widest + 1, lineWidth), y };
}

QSize WrappingLabel::sizeHint() const
{
    if (!wraps())
        return QLabel::sizeHint();
    const int preferred = fontMetrics().averageCharWidth() * preferredCharacters;
    // Text naturally 300 wide with a 7-pixel average character gets min(301, 560) plus extra; the
    // height then comes from that same width.
    const int width = std::min(int(std::ceil(layOut(nullptr, unbounded).width())), preferred) + extra().width();
    return { width, heightForWidth(width) };
}

QSize WrappingLabel::minimumSizeHint() const
{
    if (!wraps())
        return QLabel::minimumSizeHint();
    // The longest word, unless that is longer than a few characters: then
    // the word is broken.
    qreal longestWord = 0;
    const QFontMetricsF metrics(font());
    for (const QString &word : layoutText(text()).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        longestWord = std::max(longestWord, metrics.horizontalAdvance(word));
    const qreal squeezed = metrics.averageCharWidth() * squeezedCharacters;
    // With a 7-pixel average character, a 120-pixel word gives min(120, 56) + 1 = 57 plus extra;
    // the height is one line.
    const int width = int(std::ceil(std::min(longestWord, squeezed))) + 1 + extra().width();
    return { width, fontMetrics().height() + extra().height() };
}

bool WrappingLabel::hasHeightForWidth() const
{
    return wraps() || QLabel::hasHeightForWidth();
}

int WrappingLabel::heightForWidth(int width) const
{
    if (!wraps())
        return QLabel::heightForWidth(width);
    const QSize room = extra();
    // The layout is given the width left after extra(), and the extra height is added back
    // afterwards.
    return int(std::ceil(layOut(nullptr, width - room.width()).height())) + room.height();
}

void WrappingLabel::paintEvent(QPaintEvent *event)
{
    if (!drawsItself()) {
        QLabel::paintEvent(event);
        return;
    }
    QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    if (indent() > 0 && !text().isEmpty()) {
        if (align & Qt::AlignLeft)
            area.setLeft(area.left() + indent());
        else if (align & Qt::AlignRight)
            area.setRight(area.right() - indent());
    }
    QTextLayout layout;
    const QSizeF taken = layOut(&layout, area.width());
    qreal top = area.top();
    if (align & Qt::AlignVCenter)
        top += (area.height() - taken.height()) / 2;
    else if (align & Qt::AlignBottom)
        top += area.height() - taken.height();
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // The clip keeps lines that overflow the area inside the contents rectangle.
    painter.setClipRect(contentsRect());
    layout.draw(&painter, QPointF(area.left(), std::max<qreal>(top, area.top())));
}

} // namespace quillane::ui
