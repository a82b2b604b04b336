/*
 * Routes HTTP requests for the REST API and the static files to small handlers. Each handler
 * returns a Reply that is either sent as it is or, when streamCamera is set, asks the caller to
 * stream that camera. Webhooks, camera views and /local/ files are matched before the
 * authorization gate, because they are public or check access themselves; every other /api path
 * needs an accepted Authorization header. States are read from the home's entity store, service
 * calls go to its service registry, and webhook calls are recorded.
 */
#include "rest_api.h"

#include "home.h"
#include "images.h"
#include "recorder.h"

#include <QJsonArray>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace simhome {

RestApi::RestApi(Home &home, const Access &access, Recorder &recorder)
    : _home(home)
    , _access(access)
    , _recorder(recorder)
{
}

bool RestApi::authorized(const HttpRequest &request) const
{
    return _access.acceptsAuthorization(request.header("Authorization"));
}

RestApi::Reply RestApi::handle(const HttpRequest &request)
{
    const QString path = request.path();
    const QByteArray &method = request.method;
    // A path with a leading slash gives an empty first part: "/api/states/light.a" gives ["",
    // "api", "states", "light.a"], so size 4 puts the entity id in parts[3].
    const QStringList parts = path.split(u'/');

    // Views that check access themselves.
    if (path.startsWith(u"/api/webhook/"_s) && parts.size() == 4)
        return webhook(request, parts[3]);
    if (path.startsWith(u"/api/camera_proxy/"_s) && parts.size() == 4)
        return camera(request, parts[3], false);
    if (path.startsWith(u"/api/camera_proxy_stream/"_s) && parts.size() == 4)
        return camera(request, parts[3], true);
    // Only the file extension chooses the content type and picture; any other extension gets 404.
    if (path.startsWith(u"/local/"_s)) { // the www folder is public
        if (method != "GET" && method != "HEAD")
            return { HttpResponse::error(405) };
        if (path.endsWith(u".png"_s))
            return { HttpResponse { 200, "image/png", images::picture(path), {} } };
        if (path.endsWith(u".jpg"_s) || path.endsWith(u".jpeg"_s))
            return { HttpResponse { 200, "image/jpeg", images::photo(path), {} } };
        return { HttpResponse::error(404) };
    }
    // "/api" alone passes this gate but matches no route below, so it ends in 401 or 404.
    if (!path.startsWith(u"/api/"_s) && path != u"/api"_s)
        return { HttpResponse::error(404) };
    if (!authorized(request))
        return { HttpResponse::error(401) };

    if (path == u"/api/"_s)
        return { method == "GET" ? HttpResponse::message(u"API running."_s, 200) : HttpResponse::error(405) };
    if (path == u"/api/websocket"_s) // not an upgrade request
        return { HttpResponse::error(400) };
    // Location and version values are fixed; only the unit system comes from the home. Other
    // methods on this path fall through to 404.
    if (path == u"/api/config"_s && method == "GET") {
        const QJsonObject config { { u"location_name"_s, u"Home"_s }, { u"latitude"_s, 52.3731 },
            { u"longitude"_s, 4.8922 }, { u"elevation"_s, 2 }, { u"time_zone"_s, u"Europe/Amsterdam"_s },
            { u"version"_s, u"2024.5.0"_s }, { u"state"_s, u"RUNNING"_s }, { u"unit_system"_s, _home.unitSystem() },
            { u"currency"_s, u"EUR"_s }, { u"country"_s, u"NL"_s }, { u"language"_s, u"en"_s } };
        return { HttpResponse::json(jsonText(config)) };
    }
    if (path == u"/api/states"_s) {
        if (method != "GET")
            return { HttpResponse::error(405) };
        return states(request);
    }
    // A non-GET request or a deeper path falls through to the final 404, not to 405.
    if (path.startsWith(u"/api/states/"_s) && parts.size() == 4 && method == "GET") {
        if (const EntityRecord *entity = _home.states.find(parts[3]))
            return { HttpResponse::json(entity->json) };
        return { HttpResponse::message(u"Entity not found."_s, 404) };
    }
    // Five parts: "/api/services/light/turn_on" gives domain "light" and service "turn_on".
    if (path.startsWith(u"/api/services/"_s) && parts.size() == 5) {
        if (method != "POST")
            return { HttpResponse::error(405) };
        return callService(request, parts[3], parts[4]);
    }
    if (path.startsWith(u"/api/image/serve/"_s) && method == "GET")
        return { HttpResponse { 200, "image/png", images::picture(path), {} } };
    return { HttpResponse::error(404) };
}

RestApi::Reply RestApi::states(const HttpRequest &request)
{
    // aiohttp compresses when the client accepts it, preferring deflate.
    const QByteArray accepted = request.header("Accept-Encoding").toLower();
    // Substring match on the lowercased header, so "gzip, deflate" and "Deflate" both select the
    // deflated body.
    if (accepted.contains("deflate")) {
        HttpResponse response = HttpResponse::json(_home.states.statesJsonDeflated());
        // The body is already deflated, so this header tells the client to inflate it; the content
        // type stays JSON.
        response.headers.append(qMakePair(QByteArrayLiteral("Content-Encoding"), QByteArrayLiteral("deflate")));
        return { response };
    }
    return { HttpResponse::json(_home.states.statesJson()) };
}

RestApi::Reply RestApi::callService(const HttpRequest &request, const QString &domain, const QString &service)
{
    QJsonObject data;
    // An empty body means empty data. A JSON null is also taken as empty data.
    if (!request.body.isEmpty()) {
        const QJsonValue json = request.json();
        if (json.isUndefined())
            return { HttpResponse::message(u"Data should be valid JSON."_s, 400) };
        if (!json.isObject() && !json.isNull())
            return { HttpResponse::error(400) }; // the service schema refuses a non-object
        data = json.toObject();
    }
    // The target is empty and the context is fresh for the access's user, so changed lists only
    // states written under this call.
    const ServiceOutcome outcome
        = _home.services.call(domain, service, data, QJsonObject(), Context::fresh(_access.userId));
    if (outcome.failure) {
        switch (outcome.failure->kind) {
        // Unknown services and schema breaks both answer a bare 400.
        case schema::FailureKind::NotFound:
        case schema::FailureKind::InvalidFormat:
            return { HttpResponse::error(400) };
        case schema::FailureKind::Validation:
        case schema::FailureKind::HomeAssistant:
            // The REST view lets these through to aiohttp, which answers 500.
            return { HttpResponse {
                500, "text/plain; charset=utf-8", "500 Internal Server Error\n\nServer got itself in trouble", {} } };
        }
    }
    // The JSON array is built by hand from each changed entity's stored JSON, in event order. An
    // id no longer found gives null, and no changes give "[]".
    QByteArray body = "[";
    for (qsizetype i = 0; i < outcome.changed.size(); ++i) {
        if (i > 0)
            body += ',';
        const EntityRecord *entity = _home.states.find(outcome.changed[i]);
        body += entity ? entity->json : QByteArray("null");
    }
    body += ']';
    return { HttpResponse::json(body) };
}

RestApi::Reply RestApi::webhook(const HttpRequest &request, const QString &webhookId)
{
    // HEAD gets an empty 200 and is not recorded. POST and PUT are recorded with their raw body.
    if (request.method == "HEAD")
        return { HttpResponse { 200, {}, {}, {} } };
    if (request.method != "POST" && request.method != "PUT")
        return { HttpResponse::error(405) };
    // Unknown webhooks are answered the same way; Home Assistant only logs them.
    _recorder.add(WebhookCall { webhookId, request.body });
    return { HttpResponse { 200, {}, {}, {} } };
}

RestApi::Reply RestApi::camera(const HttpRequest &request, const QString &entityId, bool stream)
{
    // Ids without the "camera." prefix, and cameras that do not exist, get 404 before any access
    // check.
    const EntityRecord *camera = entityId.startsWith(u"camera."_s) ? _home.states.find(entityId) : nullptr;
    if (!camera)
        return { HttpResponse::error(404) };
    const QString accessToken = camera->attributes.value(u"access_token"_s).toString();
    // An empty access_token never grants access, so an empty token query cannot match it.
    const bool byToken = !accessToken.isEmpty() && request.query().queryItemValue(u"token"_s) == accessToken;
    if (!authorized(request) && !byToken)
        return { HttpResponse::error(request.hasHeader("Authorization") ? 401 : 403) };
    if (stream)
        return { HttpResponse { 200, "multipart/x-mixed-replace; boundary=--frameboundary", {}, {} }, entityId };
    return { HttpResponse { 200, "image/jpeg", images::cameraFrames(entityId).first(), {} } };
}

} // namespace simhome
