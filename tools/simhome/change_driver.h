#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>

namespace simhome {

struct Home;

// Makes the home live: numeric sensors drift, binary sensors, switches and
// lights flip. Each change is one real state write, so one "state_changed"
// push. Group entities and their members are left alone (a member change
// would bring a second, group change), as are the alarm entities.
class ChangeDriver : public QObject {
    Q_OBJECT
public:
    explicit ChangeDriver(Home &home, QObject *parent = nullptr);

    // A steady rate of changes, paced against the clock; rates far above
    // the timer's frequency are reached by several changes a tick.
    void start(double perSecond);
    void stop();
    bool running() const { return _timer.isActive(); }
    // `count` changes at once.
    void burst(int count);
    qint64 changesMade() const { return _made; }

private:
    void tick();
    void changeOne();
    void refreshCandidates();

    Home &_home;
    QTimer _timer;
    QElapsedTimer _clock;
    double _rate = 0;
    qint64 _dueDone = 0;
    qint64 _made = 0;
    QStringList _candidates;
    qsizetype _cursor = 0;
    quint64 _candidatesFor = ~quint64(0);
    quint64 _step = 0;
};

} // namespace simhome
