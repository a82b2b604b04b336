#pragma once

#include "services/app_lifecycle.h"

#include <QObject>

#include <functional>

namespace quillane {

// Forwards every lifecycle change that the application's lifecycle source
// announces (the main window's visibility, ui::WindowLifecycle) to the state.
class AppLifecycleObserver : public QObject {
    Q_OBJECT
public:
    AppLifecycleObserver(AppLifecycle &source, std::function<void(AppLifecycleState)> forward, QObject *parent);

private:
    std::function<void(AppLifecycleState)> _forward;
};

} // namespace quillane
