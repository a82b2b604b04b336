#include "app_lifecycle_observer.h"

#include <QCoreApplication>
#include <QMetaMethod>

namespace quillane {

AppLifecycleObserver::AppLifecycleObserver(std::function<void(AppLifecycleState)> forward, QObject *parent)
    : QObject(parent)
    , _forward(std::move(forward))
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    const int signalIndex = app->metaObject()->indexOfSignal("applicationStateChanged(Qt::ApplicationState)");
    const int slotIndex = metaObject()->indexOfSlot("onApplicationStateChanged(Qt::ApplicationState)");
    if (signalIndex >= 0 && slotIndex >= 0)
        connect(app, app->metaObject()->method(signalIndex), this, metaObject()->method(slotIndex));
}

void AppLifecycleObserver::onApplicationStateChanged(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        _forward(AppLifecycleState::resumed);
        break;
    case Qt::ApplicationInactive:
        _forward(AppLifecycleState::inactive);
        break;
    case Qt::ApplicationHidden:
        _forward(AppLifecycleState::hidden);
        break;
    case Qt::ApplicationSuspended:
        _forward(AppLifecycleState::paused);
        break;
    }
}

} // namespace quillane
