#pragma once

#include <QString>

#include <functional>

class QGeoPositionInfoSource;
class QObject;

// Position sources that replay an NMEA log from tests/data at the pace of its
// time stamps (QNmeaPositionInfoSource in simulation mode); each source made
// starts the log from its beginning. The logs give an HDOP; with the user
// equivalent range error set here to 5 m, an HDOP of 1.25 reads as an
// accuracy of 12.5 m (Qt takes 2 x HDOP x UERE).
std::function<QGeoPositionInfoSource *(QObject *parent)> nmeaReplay(const QString &fileName);
