#pragma once

#include <QMetaType>
#include <QObject>

namespace quillane {

// The application lifecycle states, in this order. Only resumed and paused
// are acted on.
enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// The application's lifecycle as the user interface reports it: the one place
// the application state listens to. The core has no window of its own, so
// whoever owns the main window reports its changes here (ui::WindowLifecycle).
//
//   connect(&AppLifecycle::instance(), &AppLifecycle::changed, ...);
//   AppLifecycle::instance().report(AppLifecycleState::paused);
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    explicit AppLifecycle(QObject *parent = nullptr);

    // The application's one source, created on first use.
    static AppLifecycle &instance();

    // Announces the state; a report of the state already in force announces nothing.
    void report(AppLifecycleState state);
    // The last state reported; resumed before any report.
    AppLifecycleState current() const { return _current; }

Q_SIGNALS:
    void changed(quillane::AppLifecycleState state);

private:
    AppLifecycleState _current = AppLifecycleState::resumed;
};

} // namespace quillane

Q_DECLARE_METATYPE(quillane::AppLifecycleState)
