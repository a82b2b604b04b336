/*
 * Implements geolocation and desktop permissions on QtPositioning. Each getCurrentPosition or
 * getPositionStream call takes a fresh source through usableSource, which first checks the cached
 * hasPositionSource probe. getCurrentPosition turns the source's Qt signals into a Completion that
 * the coroutine awaits, and it runs a QTimer of its own for the time limit. A stream wraps its
 * source in QtPositionStream, which drops positions closer than the distance filter and ends when
 * the source closes. positionOf converts Qt positions and errorOf maps Qt errors to
 * GeolocationError codes. DesktopPermissionPlugin answers from the same cached probe.
 */
#include "qt_geolocation_plugin.h"

#include "utils/completion.h"

#include <QGeoPositionInfo>
#include <QGeoPositionInfoSource>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

namespace quillane {
namespace {

// An absent attribute and a NaN one both become 0, so a GeoPosition never carries NaN here; a real
// reading of 0 looks the same as no reading.
double attributeOf(const QGeoPositionInfo &info, QGeoPositionInfo::Attribute attribute)
{
    if (!info.hasAttribute(attribute))
        return 0;
    const double value = info.attribute(attribute);
    return std::isnan(value) ? 0 : value;
}

GeoPosition positionOf(const QGeoPositionInfo &info)
{
    const QGeoCoordinate coordinate = info.coordinate();
    GeoPosition position;
    position.latitude = coordinate.latitude();
    position.longitude = coordinate.longitude();
    // A coordinate without altitude (2D) has a NaN altitude, which is stored as 0.
    position.altitude = std::isnan(coordinate.altitude()) ? 0 : coordinate.altitude();
    position.accuracy = attributeOf(info, QGeoPositionInfo::HorizontalAccuracy);
    position.speed = attributeOf(info, QGeoPositionInfo::GroundSpeed);
    position.heading = attributeOf(info, QGeoPositionInfo::Direction);
    position.timestamp = info.timestamp().toUTC();
    return position;
}

// With a limit the message names it, e.g. 5000 ms gives "No position within 5000 ms". Streams pass
// no limit and get the generic timeout text.
GeolocationError errorOf(QGeoPositionInfoSource::Error error, std::optional<std::chrono::milliseconds> timeLimit)
{
    switch (error) {
    case QGeoPositionInfoSource::UpdateTimeoutError:
        return GeolocationError(QStringLiteral("timeout"),
            timeLimit
                ? QStringLiteral("No position within ") + QString::number(timeLimit->count()) + QStringLiteral(" ms")
                : QStringLiteral("The position source gives no positions"));
    case QGeoPositionInfoSource::AccessError:
        return GeolocationError(
            QStringLiteral("access-denied"), QStringLiteral("The position source cannot be accessed"));
    case QGeoPositionInfoSource::ClosedError:
        return GeolocationError(QStringLiteral("closed"), QStringLiteral("The position source was closed"));
    default:
        return GeolocationError(QStringLiteral("source-error"), QStringLiteral("The position source failed"));
    }
}

QString textOf(const GeolocationError &error)
{
    return QString::fromUtf8(error.what());
}

// A subscription to one source: its positions through the distance filter,
// its errors, and its end when the source closes.
class QtPositionStream : public PositionStream {
public:
    // The source is released into a raw pointer but parented to the stream just below, so Qt
    // deletes it together with the stream.
    QtPositionStream(std::unique_ptr<QGeoPositionInfoSource> source, double distanceFilter)
        : _source(source.release())
        , _distanceFilter(distanceFilter)
    {
        _source->setParent(this);
        QObject::connect(_source, &QGeoPositionInfoSource::positionUpdated, this, &QtPositionStream::onPosition);
        QObject::connect(_source, &QGeoPositionInfoSource::errorOccurred, this, &QtPositionStream::onError);
        // Some sources answer inside startUpdates: start from the event loop,
        // once the subscriber has connected.
        QMetaObject::invokeMethod(_source, &QGeoPositionInfoSource::startUpdates, Qt::QueuedConnection);
    }

    // A destroyed source does not stop what feeds it (GeoClue's client goes on): stop it first.
    ~QtPositionStream() override
    {
        // An ended stream already stopped its source in onError.
        if (!_ended)
            _source->stopUpdates();
    }

private:
    void onPosition(const QGeoPositionInfo &info)
    {
        if (_ended || !info.isValid())
            return;
        const GeoPosition position = positionOf(info);
        // The first position always passes, and a filter of 0 or less lets every position through.
        // Example with a 10 m filter: from (0, 0) to (0, 0.0001) is 0.0001° ≈ 1.745e-6 rad ×
        // 6378137 ≈ 11.1 m, so it is delivered.
        if (_lastDelivered && _distanceFilter > 0) {
            const double distance = QtGeolocationPlugin::haversineDistance(
                _lastDelivered->latitude, _lastDelivered->longitude, position.latitude, position.longitude);
            if (distance < _distanceFilter)
                return;
        }
        // Distance is measured from the last delivered position, not the last received one. Small
        // steps therefore add up until they cross the filter.
        _lastDelivered = position;
        Q_EMIT positionUpdated(position);
    }

    void onError(QGeoPositionInfoSource::Error error)
    {
        if (_ended || error == QGeoPositionInfoSource::NoError)
            return;
        // A closed source ends the stream for good; later positions and errors are ignored through
        // _ended.
        if (error == QGeoPositionInfoSource::ClosedError) {
            _ended = true;
            _source->stopUpdates();
            Q_EMIT ended();
            return;
        }
        // Errors other than closing are reported, but the stream keeps running.
        Q_EMIT errorOccurred(textOf(errorOf(error, std::nullopt)));
    }

    QGeoPositionInfoSource *_source;
    double _distanceFilter;
    std::optional<GeoPosition> _lastDelivered;
    bool _ended = false;
};

bool offersPositions(const QGeoPositionInfoSource *source)
{
    // A null source and a source with no positioning method both count as having no source.
    return source && source->supportedPositioningMethods() != QGeoPositionInfoSource::NoPositioningMethods;
}

// Ends a source's updates before it is deleted.
struct StopAndDelete {
    // Used as the unique_ptr deleter in getCurrentPosition, so the source stops whenever the
    // coroutine frame lets go of it.
    void operator()(QGeoPositionInfoSource *source) const
    {
        source->stopUpdates();
        delete source;
    }
};

} // namespace

PositionSourceFactory systemPositionSources()
{
    // The parent is passed straight through; callers here pass nullptr and own the result
    // themselves.
    return [](QObject *parent) { return QGeoPositionInfoSource::createDefaultSource(parent); };
}

QtGeolocationPlugin::QtGeolocationPlugin(PositionSourceFactory sources)
    : _sources(std::move(sources))
{
}

bool QtGeolocationPlugin::hasPositionSource() const
{
    // Asked once: with GeoClue the question is a synchronous system-bus call.
    if (!_hasPositionSource) {
        // The probe source is made without a parent and deleted right away by the unique_ptr. An
        // empty factory counts as no source. The cache is a mutable optional so this const method
        // can fill it.
        const std::unique_ptr<QGeoPositionInfoSource> source(_sources ? _sources(nullptr) : nullptr);
        _hasPositionSource = offersPositions(source.get());
    }
    return *_hasPositionSource;
}

std::unique_ptr<QGeoPositionInfoSource> QtGeolocationPlugin::usableSource(const LocationSettings &settings) const
{
    const auto disabled = [] {
        return GeolocationError(QStringLiteral("service-disabled"), QStringLiteral("Location services are disabled"));
    };
    // A negative probe throws before the factory is asked again.
    if (!hasPositionSource())
        throw disabled();
    // A second, separate source serves the request; the factory can still return null here even
    // after a positive probe.
    std::unique_ptr<QGeoPositionInfoSource> source(_sources(nullptr));
    if (!source)
        throw disabled();
    // High accuracy allows satellite methods; any other accuracy restricts the source to
    // non-satellite methods.
    source->setPreferredPositioningMethods(settings.accuracy == LocationAccuracy::high
            ? QGeoPositionInfoSource::AllPositioningMethods
            : QGeoPositionInfoSource::NonSatellitePositioningMethods);
    return source;
}

QCoro::Task<bool> QtGeolocationPlugin::isLocationServiceEnabled()
{
    co_return hasPositionSource();
}

QCoro::Task<LocationPermission> QtGeolocationPlugin::checkPermission()
{
    // Permission reflects only whether a source exists; nothing is ever asked.
    co_return hasPositionSource() ? LocationPermission::always : LocationPermission::denied;
}

QCoro::Task<LocationPermission> QtGeolocationPlugin::requestPermission()
{
    co_return hasPositionSource() ? LocationPermission::always : LocationPermission::denied;
}

QCoro::Task<GeoPosition> QtGeolocationPlugin::getCurrentPosition(LocationSettings settings)
{
    // usableSource can throw "service-disabled" here, before any signal is connected.
    const std::unique_ptr<QGeoPositionInfoSource, StopAndDelete> source(usableSource(settings).release());
    const std::optional<std::chrono::milliseconds> timeLimit = settings.timeLimit;
    // Each handler captures result; a valid position, a source error or the timer all report into
    // it.
    Completion<GeoPosition> result;
    QObject::connect(source.get(), &QGeoPositionInfoSource::positionUpdated, source.get(),
        [result](const QGeoPositionInfo &info) mutable {
            // Invalid updates are ignored and the wait goes on.
            if (info.isValid())
                result.complete(positionOf(info));
        });
    QObject::connect(source.get(), &QGeoPositionInfoSource::errorOccurred, source.get(),
        [result, timeLimit](QGeoPositionInfoSource::Error error) mutable {
            if (error != QGeoPositionInfoSource::NoError)
                result.fail(std::make_exception_ptr(errorOf(error, timeLimit)));
        });
    // The time limit is our own timer: a source may ignore the one it is given.
    // The source gets it too, so that it does not give up sooner (0 leaves
    // its own limit to it, which is used when there is no limit of ours).
    const int timeout = timeLimit ? int(std::clamp<qint64>(timeLimit->count(), 1, INT_MAX)) : 0;
    // The timer lives in the coroutine frame until the await finishes. Its slot uses the source as
    // context, so the connection is dropped once the source is deleted.
    QTimer limit;
    if (timeLimit) {
        limit.setSingleShot(true);
        limit.setInterval(*timeLimit);
        QObject::connect(&limit, &QTimer::timeout, source.get(), [result, timeLimit]() mutable {
            result.fail(std::make_exception_ptr(errorOf(QGeoPositionInfoSource::UpdateTimeoutError, timeLimit)));
        });
        limit.start();
    }
    // The source gets the clamped limit: 5000 ms passes 5000, and 0 ms becomes 1 so that it is not
    // read as "use your own limit". No limit passes 0.
    source->requestUpdate(timeout);
    // On resumption or failure the frame unwinds, which destroys the timer and stops and deletes
    // the source through StopAndDelete.
    GeoPosition position = co_await result;
    co_return position;
}

std::unique_ptr<PositionStream> QtGeolocationPlugin::getPositionStream(LocationSettings settings)
{
    // Not a coroutine, so a "service-disabled" error from usableSource is thrown straight to the
    // caller.
    return std::make_unique<QtPositionStream>(usableSource(settings), settings.distanceFilter);
}

double QtGeolocationPlugin::distanceBetween(
    double startLatitude, double startLongitude, double endLatitude, double endLongitude) const
{
    return haversineDistance(startLatitude, startLongitude, endLatitude, endLongitude);
}

// a = sin²(Δlat/2) + cos(lat1)·cos(lat2)·sin²(Δlon/2), and the distance is 2R·asin(√a). For
// example, one degree of latitude gives 6378137 × π/180 ≈ 111319 m.
double QtGeolocationPlugin::haversineDistance(
    double startLatitude, double startLongitude, double endLatitude, double endLongitude)
{
    const auto radians = [](double degrees) { return degrees * std::numbers::pi / 180.0; };
    const double dLat = radians(endLatitude - startLatitude);
    const double dLon = radians(endLongitude - startLongitude);
    const double a = std::pow(std::sin(dLat / 2), 2)
        + std::pow(std::sin(dLon / 2), 2) * std::cos(radians(startLatitude)) * std::cos(radians(endLatitude));
    return earthRadius * 2 * std::asin(std::sqrt(a));
}

DesktopPermissionPlugin::DesktopPermissionPlugin(std::shared_ptr<const QtGeolocationPlugin> geolocation)
    : _geolocation(std::move(geolocation))
{
}

// The Permission argument is ignored, so every permission gets the same answer; a null geolocation
// plugin gives denied.
QCoro::Task<PermissionStatus> DesktopPermissionPlugin::status(Permission)
{
    co_return _geolocation && _geolocation->hasPositionSource() ? PermissionStatus::granted : PermissionStatus::denied;
}

QCoro::Task<PermissionStatus> DesktopPermissionPlugin::request(Permission permission)
{
    // Requesting asks nobody and simply returns the current status.
    QCoro::Task<PermissionStatus> current = status(permission);
    co_return co_await std::move(current);
}

} // namespace quillane
