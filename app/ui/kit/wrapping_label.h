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
//   auto *title = new WrappingLabel(entity->friendlyName());
//   title->setAlignment(Qt::AlignCenter);
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString &text = QString(), QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool wraps() const;
    bool drawsItself() const;
    // Lays the text out in lines of `width` (a scratch layout when target is
    // null); the size the lines take.
    QSizeF layOut(QTextLayout *target, qreal width) const;
    // Room the contents margins, the margin and the indent take.
    QSize extra() const;
};

} // namespace quillane::ui
