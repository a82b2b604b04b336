#pragma once

#include "plugin_api/geolocation_plugin.h"
#include "plugin_api/permission_plugin.h"

#include <functional>
#include <memory>
#include <optional>

class QGeoPositionInfoSource;
class QObject;

namespace quillane {

// Makes one position source (owned by the given parent), or none when the
// computer has none.
using PositionSourceFactory = std::function<QGeoPositionInfoSource *(QObject *parent)>;

// The system's default position source (QGeoPositionInfoSource::createDefaultSource).
PositionSourceFactory systemPositionSources();

// The geolocation service on QtPositioning. Every request and every stream
// gets a source of its own from the factory. A source that offers no
// positioning method counts as none: the service is then disabled. Whether
// the computer has a source is asked once and kept (with GeoClue, asking is a
// synchronous system-bus call). A request or stream that ends stops its
// source; a current-position request ends at its time limit by a timer of
// its own.
//
// A desktop asks nobody for permission: the location permission is "always"
// when a position source exists and "denied" when none does; a request gives
// the same answer.
class QtGeolocationPlugin : public GeolocationPlugin {
public:
    explicit QtGeolocationPlugin(PositionSourceFactory sources = systemPositionSources());

    // Whether the factory gives a source that offers a positioning method;
    // the first answer is kept.
    bool hasPositionSource() const;

    QCoro::Task<bool> isLocationServiceEnabled() override;
    QCoro::Task<LocationPermission> checkPermission() override;
    QCoro::Task<LocationPermission> requestPermission() override;
    QCoro::Task<GeoPosition> getCurrentPosition(LocationSettings settings) override;
    std::unique_ptr<PositionStream> getPositionStream(LocationSettings settings) override;
    double distanceBetween(
        double startLatitude, double startLongitude, double endLatitude, double endLongitude) const override;

    // The Earth's radius the distances use: the equatorial radius of WGS 84.
    static constexpr double earthRadius = 6378137.0;
    // The haversine distance in metres on a sphere of earthRadius.
    static double haversineDistance(
        double startLatitude, double startLongitude, double endLatitude, double endLongitude);

private:
    // A usable source, or GeolocationError "service-disabled".
    std::unique_ptr<QGeoPositionInfoSource> usableSource(const LocationSettings &settings) const;

    PositionSourceFactory _sources;
    mutable std::optional<bool> _hasPositionSource;
};

// The permission service of a desktop: the location permissions are granted
// when a position source exists and denied when none does; nobody is asked.
class DesktopPermissionPlugin : public PermissionPlugin {
public:
    explicit DesktopPermissionPlugin(std::shared_ptr<const QtGeolocationPlugin> geolocation);

    QCoro::Task<PermissionStatus> status(Permission permission) override;
    QCoro::Task<PermissionStatus> request(Permission permission) override;

private:
    std::shared_ptr<const QtGeolocationPlugin> _geolocation;
};

} // namespace quillane
