#pragma once

#include <QWidget>

namespace quillane {

// A pushed page for a screen that is not built yet: a bar with a back button
// and the screen's title, and the text "<title> is not available yet.".
class PlaceholderScreen : public QWidget {
    Q_OBJECT
public:
    explicit PlaceholderScreen(const QString &title, QWidget *parent = nullptr);
    static QString textFor(const QString &title);
};

} // namespace quillane
