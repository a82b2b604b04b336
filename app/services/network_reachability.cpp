/*
 * Watches the system's network reachability and signals only a return from away to online, never
 * every change. instance() builds one watcher parented to the application object and connects it
 * at once. followSystem() records the starting state and connects a lambda that keeps a single
 * "was away" flag, so one outage yields one cameBack however many changes it passes through.
 */
#include "network_reachability.h"

#include "utils/logging.h"

#include <QCoreApplication>
#include <QNetworkInformation>

namespace quillane {

NetworkReachability::NetworkReachability(QObject *parent)
    : QObject(parent)
{
}

NetworkReachability &NetworkReachability::instance()
{
    // The lambda runs once, when the static is first initialised, so followSystem() is connected
    // only once however often instance() is called.
    static NetworkReachability *watcher = []() {
        auto *created = new NetworkReachability(QCoreApplication::instance());
        created->followSystem();
        return created;
    }();
    return *watcher;
}

bool NetworkReachability::followSystem()
{
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend())
        return false;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information || !information->supports(QNetworkInformation::Feature::Reachability))
        return false;
    using Reachability = QNetworkInformation::Reachability;
    // Only Disconnected counts as away at the start: a computer that starts on Local and then goes
    // Online emits nothing.
    _wasAway = information->reachability() == Reachability::Disconnected;
    connect(information, &QNetworkInformation::reachabilityChanged, this, [this](Reachability reachability) {
        if (reachability == Reachability::Disconnected || reachability == Reachability::Local) {
            _wasAway = true;
        } else if (reachability == Reachability::Online && std::exchange(_wasAway, false)) {
            qCInfo(lcCore).noquote() << QStringLiteral("The network is back");
            Q_EMIT cameBack();
        }
    });
    return true;
}

} // namespace quillane
