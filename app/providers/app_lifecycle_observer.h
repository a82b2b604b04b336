#pragma once

#include <QObject>

#include <functional>

namespace quillane {

// The application lifecycle states, in this order. Only resumed and paused
// are acted on.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// Forwards the application's state changes (a QGuiApplication's
// applicationStateChanged, looked up at run time so the core needs no GUI
// library) as lifecycle states.
class AppLifecycleObserver : public QObject {
    Q_OBJECT
public:
    AppLifecycleObserver(std::function<void(AppLifecycleState)> forward, QObject *parent);

public Q_SLOTS:
    void onApplicationStateChanged(Qt::ApplicationState state);

private:
    std::function<void(AppLifecycleState)> _forward;
};

} // namespace quillane

Q_DECLARE_METATYPE(quillane::AppLifecycleState)
