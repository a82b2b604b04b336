#pragma once

#include "plugin.h"

#include <QCoroTask>
#include <QDateTime>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace quillane {

// One position as the geolocation service delivers it. A value the source
// does not give reads 0.
struct GeoPosition {
    double latitude = 0; // degrees
    double longitude = 0; // degrees
    double accuracy = 0; // horizontal, metres
    double altitude = 0; // metres
    double speed = 0; // metres per second
    double heading = 0; // degrees
    QDateTime timestamp; // when the source took it (UTC)
};

// Whether this application may use the computer's position.
enum class LocationPermission { denied, deniedForever, whileInUse, always, unableToDetermine };

enum class LocationAccuracy { low, high };

// How positions are asked for.
struct LocationSettings {
    LocationAccuracy accuracy = LocationAccuracy::high;
    // Streams only: a position is delivered when it lies at least this many
    // metres from the last one delivered (the first always is); 0: every one.
    double distanceFilter = 0;
    // Current position only: the longest wait; none leaves it to the source.
    std::optional<std::chrono::milliseconds> timeLimit;
};

// An error of the geolocation service ("service-disabled", "timeout",
// "access-denied", "source-error").
class GeolocationError : public PluginError {
public:
    GeolocationError(QString code, QString message)
        : PluginError(QStringLiteral("geolocation"), std::move(code), std::move(message))
    {
    }
};

// One subscription to the positions of a source. Deleting it ends the
// subscription. Everything is delivered from the event loop, never inside the
// call that made the stream, so a subscriber connecting right after that call
// misses nothing.
class PositionStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void positionUpdated(const quillane::GeoPosition &position);
    // The error's text; the stream itself goes on.
    void errorOccurred(const QString &error);
    // The source has gone; nothing follows.
    void ended();
};

// The computer's position.
class GeolocationPlugin : public Plugin {
public:
    static constexpr QLatin1String registrationName { "GeolocationPlugin" };
    QLatin1String pluginName() const final { return registrationName; }

    // Whether the computer has a position source that can be used.
    virtual QCoro::Task<bool> isLocationServiceEnabled() = 0;
    virtual QCoro::Task<LocationPermission> checkPermission() = 0;
    virtual QCoro::Task<LocationPermission> requestPermission() = 0;
    // The next position the source gives. Fails with a GeolocationError:
    // "service-disabled" without a source, "timeout" when the time limit passes.
    virtual QCoro::Task<GeoPosition> getCurrentPosition(LocationSettings settings) = 0;
    // A new subscription. Throws GeolocationError "service-disabled" without a source.
    virtual std::unique_ptr<PositionStream> getPositionStream(LocationSettings settings) = 0;
    // The distance in metres between two points given in degrees.
    virtual double distanceBetween(
        double startLatitude, double startLongitude, double endLatitude, double endLongitude) const = 0;
};

} // namespace quillane

Q_DECLARE_METATYPE(quillane::GeoPosition)
