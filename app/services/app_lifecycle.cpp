/*
 * Keeps the last lifecycle state reported and emits changed only when a report differs from it, so
 * repeated reports stay silent.
 */
#include "app_lifecycle.h"

namespace quillane {

AppLifecycle::AppLifecycle(QObject *parent)
    : QObject(parent)
{
}

AppLifecycle &AppLifecycle::instance()
{
    static AppLifecycle lifecycle;
    return lifecycle;
}

void AppLifecycle::report(AppLifecycleState state)
{
    if (state == _current)
        return;
    _current = state;
    Q_EMIT changed(state);
}

} // namespace quillane
