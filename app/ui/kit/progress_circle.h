#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

namespace quillane::ui {

// An indeterminate circular progress spinner: an arc that turns and grows
// and shrinks. It animates only while shown.
//
//   auto *spinner = new ProgressCircle(20, 2, Qt::white, parent);   // 20 x 20, stroke 2
class ProgressCircle : public QWidget {
    Q_OBJECT
public:
    explicit ProgressCircle(
        int diameter = 40, qreal strokeWidth = 4, QColor color = QColor(), QWidget *parent = nullptr);

    int diameter() const { return _diameter; }
    qreal strokeWidth() const { return _strokeWidth; }
    // Invalid: the palette's highlight colour.
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    bool isAnimating() const { return _timer.isActive(); }

    QSize sizeHint() const override { return QSize(_diameter, _diameter); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qint64 phaseMs() const;

    int _diameter;
    qreal _strokeWidth;
    QColor _color;
    QTimer _timer;
    QElapsedTimer _clock;
};

} // namespace quillane::ui
