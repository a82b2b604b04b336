#pragma once

#include <QObject>

namespace quillane {

// Tells when the computer's network comes back (QNetworkInformation, where
// the system has a backend for it; without one it never tells anything).
class NetworkReachability : public QObject {
    Q_OBJECT
public:
    explicit NetworkReachability(QObject *parent = nullptr);

    // The application's one watcher, created (and the backend loaded) on first use.
    static NetworkReachability &instance();

    // Follows the system's backend; false when there is none.
    bool followSystem();

Q_SIGNALS:
    // The network was away (or only local) and reaches the outside again.
    void cameBack();

private:
    bool _wasAway = false;
};

} // namespace quillane
