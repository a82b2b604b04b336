/*
 * Builds factories of NMEA replay sources: each call of a returned function makes a new
 * simulation-mode source that reads the named file from the test data folder. The watched variant
 * counts creations, live instances, stops and method queries in one SourceLog shared by every
 * source that factory makes. It can also swallow update requests.
 */
#include "nmea_sources.h"

#include <QFile>
#include <QNmeaPositionInfoSource>

namespace {

class WatchedNmeaSource : public QNmeaPositionInfoSource {
public:
    WatchedNmeaSource(std::shared_ptr<SourceLog> log, QObject *parent)
        : QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent)
        , _log(std::move(log))
    {
        ++_log->made;
        ++_log->alive;
    }
    ~WatchedNmeaSource() override { --_log->alive; }

    PositioningMethods supportedPositioningMethods() const override
    {
        // The flag set by the setter below keeps Qt's own query during
        // setPreferredPositioningMethods out of the count.
        if (!_settingMethods)
            ++_log->methodQueries;
        return QNmeaPositionInfoSource::supportedPositioningMethods();
    }
    // Qt's own setter reads the supported methods too; only the plugin's questions count.
    void setPreferredPositioningMethods(PositioningMethods methods) override
    {
        _settingMethods = true;
        QNmeaPositionInfoSource::setPreferredPositioningMethods(methods);
        _settingMethods = false;
    }
    void stopUpdates() override
    {
        ++_log->stops;
        QNmeaPositionInfoSource::stopUpdates();
    }
    void requestUpdate(int timeout) override
    {
        // With ignoreRequests set, the base request is never made, so the source sends neither a
        // position nor a timeout error for it.
        if (!_log->ignoreRequests)
            QNmeaPositionInfoSource::requestUpdate(timeout);
    }

private:
    std::shared_ptr<SourceLog> _log;
    bool _settingMethods = false;
};

QGeoPositionInfoSource *withLog(QNmeaPositionInfoSource *source, const QString &path)
{
    source->setUserEquivalentRangeError(5.0);
    // The file is parented to the source, so it is deleted together with it.
    auto *log = new QFile(path, source);
    // An unreadable log makes the source fail with an access error, as a missing device would.
    log->open(QIODevice::ReadOnly);
    source->setDevice(log);
    return source;
}

QString dataPath(const QString &fileName)
{
    return QStringLiteral(QUILLANE_TEST_DATA "/") + fileName;
}

} // namespace

std::function<QGeoPositionInfoSource *(QObject *parent)> nmeaReplay(const QString &fileName)
{
    const QString path = dataPath(fileName);
    // The path is captured by value, and each call opens the file anew, so every source replays
    // the log from its first line.
    return [path](QObject *parent) -> QGeoPositionInfoSource * {
        return withLog(new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent), path);
    };
}

std::function<QGeoPositionInfoSource *(QObject *parent)> nmeaReplayWatched(
    const QString &fileName, std::shared_ptr<SourceLog> log)
{
    const QString path = dataPath(fileName);
    return [path, log](QObject *parent) -> QGeoPositionInfoSource * {
        return withLog(new WatchedNmeaSource(log, parent), path);
    };
}
