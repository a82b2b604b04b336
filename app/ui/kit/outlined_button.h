#pragma once

#include "ui/kit/buttons.h"

namespace quillane::ui {

// A text button with a thin rounded outline in the caption's colour.
class OutlinedButton : public TextButton {
    Q_OBJECT
public:
    explicit OutlinedButton(const QString &text = QString(), QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quillane::ui
