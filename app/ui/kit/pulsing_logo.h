#pragma once

#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace quillane::ui {

// The application's logo, gently growing and shrinking (0.96 to 1.04) and
// brightening and dimming (0.75 to 1.0) without end: 1400 ms a direction on
// the ease-in-out curve. It animates only while shown.
//
//   auto *logo = new PulsingLogo(140);
class PulsingLogo : public QWidget {
    Q_OBJECT
public:
    static constexpr int halfPeriodMs = 1400;

    explicit PulsingLogo(int size = 140, QWidget *parent = nullptr);

    qreal scale() const;
    qreal opacity() const;
    bool isAnimating() const { return _timer.isActive(); }

    // Freezes the pulse at this time since the first show (tests).
    void setElapsedMs(qint64 ms);

    // The logo picture ("assets/images/logo_padded.png").
    static const QPixmap &logoPixmap();
    // The logo picture this many logical pixels high, sharp at the device pixel ratio.
    static QPixmap logoPixmap(int height, qreal devicePixelRatio);
    // The eased position of the pulse at this time: 0 at the start, 1 after 1400 ms.
    static qreal pulseAt(qint64 ms);

    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    qint64 elapsedMs() const;

    int _size;
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _fixedMs = -1;
};

// A whole page with the pulsing logo in its centre and one line of text under it.
//
//   stack->setRoot(new PulsingLogoScreen(QStringLiteral("Starting Quillane...")));
class PulsingLogoScreen : public QWidget {
    Q_OBJECT
public:
    explicit PulsingLogoScreen(const QString &message, QWidget *parent = nullptr);
    QString message() const;
    PulsingLogo *logo() const { return _logo; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    PulsingLogo *_logo;
    QLabel *_message;
};

} // namespace quillane::ui
