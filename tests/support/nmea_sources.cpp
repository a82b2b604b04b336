#include "nmea_sources.h"

#include <QFile>
#include <QNmeaPositionInfoSource>

std::function<QGeoPositionInfoSource *(QObject *parent)> nmeaReplay(const QString &fileName)
{
    const QString path = QStringLiteral(QUILLANE_TEST_DATA "/") + fileName;
    return [path](QObject *parent) -> QGeoPositionInfoSource * {
        auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
        source->setUserEquivalentRangeError(5.0);
        auto *log = new QFile(path, source);
        // An unreadable log makes the source fail with an access error, as a missing device would.
        log->open(QIODevice::ReadOnly);
        source->setDevice(log);
        return source;
    };
}
