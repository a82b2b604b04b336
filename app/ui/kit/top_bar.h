#pragma once

#include <QLabel>
#include <QWidget>

class QHBoxLayout;

namespace quillane::ui {

class IconButton;

// The top bar of a pushed screen: an optional back arrow, the title (at the
// start or centred) and trailing actions, in the theme's bar colours.
//
//   auto *bar = new TopBar(QStringLiteral("Profile"), TopBar::TitleAtStart, this);
//   connect(bar, &TopBar::backRequested, this, [this] { PageStack::of(this)->close(this); });
class TopBar : public QWidget {
    Q_OBJECT
public:
    enum TitlePlacement { TitleAtStart, TitleCentred };
    static constexpr int height = 56;

    explicit TopBar(const QString &title, TitlePlacement placement, QWidget *parent = nullptr);

    QString title() const { return _title->text(); }
    IconButton *backButton() const { return _back; }
    void setBackVisible(bool visible);
    // Adds a widget at the end of the bar (after those added before).
    void addAction(QWidget *action);

Q_SIGNALS:
    void backRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void applyColours();
    void placeTitle();

    TitlePlacement _placement;
    IconButton *_back;
    QLabel *_title;
    QWidget *_actions;
    QHBoxLayout *_actionLayout;
};

} // namespace quillane::ui
