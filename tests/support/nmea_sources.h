#pragma once

#include <QString>

#include <functional>
#include <memory>

class QGeoPositionInfoSource;
class QObject;

// Position sources that replay an NMEA log from tests/data at the pace of its
// time stamps (QNmeaPositionInfoSource in simulation mode); each source made
// starts the log from its beginning. The logs give an HDOP; with the user
// equivalent range error set here to 5 m, an HDOP of 1.25 reads as an
// accuracy of 12.5 m (Qt takes 2 x HDOP x UERE).
std::function<QGeoPositionInfoSource *(QObject *parent)> nmeaReplay(const QString &fileName);

// What the sources of nmeaReplayWatched were asked to do.
struct SourceLog {
    int made = 0; // sources made
    // supportedPositioningMethods calls (a system-bus call with GeoClue), but
    // for those of Qt's own setPreferredPositioningMethods
    int methodQueries = 0;
    int stops = 0; // stopUpdates calls
    int alive = 0; // sources not yet deleted
    bool ignoreRequests = false; // requestUpdate does nothing, whatever time limit it gets
};

// nmeaReplay with sources that report to log.
std::function<QGeoPositionInfoSource *(QObject *parent)> nmeaReplayWatched(
    const QString &fileName, std::shared_ptr<SourceLog> log);
