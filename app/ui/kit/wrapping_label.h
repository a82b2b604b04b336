#pragma once

#include <QLabel>

class QTextLayout;

namespace quillane::ui {

// A plain-text label that wraps at word boundaries and, where a word is
// longer than the line, anywhere inside it: a long name or a text without
// blanks never makes it wider than the room it is given.
//
// It asks for the width of its longest line, up to 80 average characters, and
// can be squeezed to the width of its longest word, at most 8 average
// characters; its height follows the width (heightForWidth). Without word
// wrap, or while its text can be selected, it draws as any QLabel (with the
// same size hints).
//
// With a maximum line count it shows at most that many lines, the last one
// ending in "…" where the text goes on, so that a long text cannot make it
// taller either.
//
//   auto *title = new WrappingLabel(entity->friendlyName());
//   title->setAlignment(Qt::AlignCenter);
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = QString(), QWidget *parent = nullptr);

    // At most this many lines (0: as many as the text takes).
    void setMaximumLineCount(int lines);
    int maximumLineCount() const { return _maximumLines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool wraps() const;
    bool drawsItself() const;
    // The text shown in lines of `width`: all of it, or what the lines allowed hold.
    QString shownText(qreal width) const;
    // Lays the text out in lines of `width` (a scratch layout when target is
    // null); the size the lines take.
    QSizeF layOut(QTextLayout *target, qreal width) const;
    // Room the contents margins, the margin and the indent take.
    QSize extra() const;

    int _maximumLines = 0;
};

} // namespace quillane::ui
