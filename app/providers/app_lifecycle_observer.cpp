/*
 * Relays each AppLifecycle::changed signal to the stored callback; the connection ends when either
 * the source or this observer is destroyed.
 */
#include "app_lifecycle_observer.h"

namespace quillane {

AppLifecycleObserver::AppLifecycleObserver(
    AppLifecycle &source, std::function<void(AppLifecycleState)> forward, QObject *parent)
    : QObject(parent)
    , _forward(std::move(forward))
{
    connect(&source, &AppLifecycle::changed, this, [this](AppLifecycleState state) { _forward(state); });
}

} // namespace quillane
