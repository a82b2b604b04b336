/*
 * Reads an MJPEG body over HTTP, feeds each chunk to an MjpegExtractor and emits the newest
 * complete picture, with a single-shot timer watching for pictures. start checks the address and
 * headers, then sends a GET through its own network manager and connects the reply's
 * metaDataChanged, readyRead and finished signals to the handlers. Each handler first checks that
 * _reply is still set, because stop clears it and disconnects before the reply is aborted from the
 * event loop. The status is checked once, on the first signal that carries it, and each failure
 * goes through fail, which stops the stream before emitting failed.
 */
#include "services/camera_stream.h"

#include "utils/app_error.h"
#include "utils/http_safety.h"
#include "utils/logging.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace quillane {

namespace {

// What the reply holds before the stream has read it: a sender faster than
// the pictures are cut waits for the reader instead of filling memory.
constexpr qint64 readBufferBytes = 1024 * 1024;

QString durationText(std::chrono::milliseconds limit)
{
    // Whole seconds are written as seconds: 15000 gives "15 s", 1500 gives "1500 ms".
    if (limit.count() % 1000 == 0)
        return QString::number(limit.count() / 1000) + QStringLiteral(" s");
    return QString::number(limit.count()) + QStringLiteral(" ms");
}

} // namespace

CameraStream::CameraStream(QObject *parent)
    : QObject(parent)
{
    _pictureWait.setSingleShot(true);
    connect(&_pictureWait, &QTimer::timeout, this, [this] {
        if (!_reply)
            return;
        // The message names the limit that was running: the first-picture limit until a picture
        // has arrived.
        const std::chrono::milliseconds limit = _pictureSeen ? _nextPictureLimit : _firstPictureLimit;
        fail(QStringLiteral("Camera stream failed: ")
            + (_pictureSeen ? QStringLiteral("no new picture within ") : QStringLiteral("no picture within "))
            + durationText(limit));
    });
}

CameraStream::~CameraStream()
{
    stop();
}

void CameraStream::start(const QUrl &url, const Headers &headers)
{
    stop();
    // A fresh extractor, so bytes left over from the previous stream cannot complete a picture of
    // this one.
    _extractor = MjpegExtractor();
    _statusChecked = false;
    _pictureSeen = false;

    QString refusal;
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        refusal = QStringLiteral("Camera stream address is not an http or https address");
    // Every header is checked, and the refusal names the last one that failed; header values never
    // enter the message.
    for (const auto &[name, value] : headers) {
        const QString headerName = QString::fromLatin1(name);
        try {
            if (name.isEmpty())
                throw AppError::exception(QStringLiteral("Empty header name"));
            http::checkHeaderValue(QStringLiteral("the header name"), headerName);
            http::checkHeaderValue(headerName, QString::fromLatin1(value));
        } catch (const AppError &) {
            refusal = QStringLiteral("Camera stream header cannot be sent: ") + headerName;
        }
    }
    if (!refusal.isEmpty()) {
        // Reported from the event loop, as every other failure is.
        QMetaObject::invokeMethod(
            this, [this, refusal] { Q_EMIT failed(refusal); }, Qt::QueuedConnection);
        // Nothing is sent and no reply exists, so isRunning stays false.
        return;
    }

    _network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    // Redirects are not followed: a 3xx answer reaches checkStatus and fails as a status other
    // than 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    _reply = _network->get(request);
    _reply->setReadBufferSize(readBufferBytes);
    connect(_reply, &QNetworkReply::metaDataChanged, this, &CameraStream::onMetaData);
    connect(_reply, &QNetworkReply::readyRead, this, &CameraStream::onReadyRead);
    connect(_reply, &QNetworkReply::finished, this, &CameraStream::onFinished);
    // The timer runs from the start, so a server that never answers fails after the first limit as
    // well.
    _pictureWait.start(_firstPictureLimit);
}

void CameraStream::stop()
{
    _pictureWait.stop();
    if (_reply) {
        QNetworkReply *reply = _reply;
        // Cleared before the abort, so handlers that test _reply ignore anything the reply still
        // delivers.
        _reply = nullptr;
        reply->disconnect(this);
        // Aborted from the event loop: a reply aborted inside one of its own
        // signals (a refused status seen in metaDataChanged) would still go
        // on to report its own error after the abort's.
        QMetaObject::invokeMethod(reply, &QNetworkReply::abort, Qt::QueuedConnection);
        reply->deleteLater();
    }
    if (_network) {
        _network->deleteLater();
        _network = nullptr;
    }
}

bool CameraStream::checkStatus()
{
    if (_statusChecked)
        return true;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status yet (the headers have not arrived): not a failure, only not ready, so the caller
    // reads nothing yet.
    if (!status.isValid())
        return false;
    _statusChecked = true;
    // Example: a 401 answer fails with "Camera stream failed: 401".
    if (status.toInt() != 200) {
        fail(QStringLiteral("Camera stream failed: ") + QString::number(status.toInt()));
        return false;
    }
    return true;
}

void CameraStream::onMetaData()
{
    if (_reply)
        checkStatus();
}

void CameraStream::onReadyRead()
{
    // Bytes that arrive before the status is known stay in the reply's buffer until a later signal
    // reads them.
    if (!_reply || !checkStatus())
        return;
    const QByteArray chunk = _reply->readAll();
    const MjpegExtractor::Result result = _extractor.feed(chunk);
    // A chunk that completes no picture leaves the timer running, so bytes trickling in without a
    // picture still time out.
    if (!result.newest.isEmpty()) {
        _pictureSeen = true;
        _pictureWait.start(_nextPictureLimit);
        Q_EMIT pictureReceived(result.newest);
    }
}

void CameraStream::onFinished()
{
    if (!_reply)
        return;
    if (_reply->error() == QNetworkReply::NoError) {
        if (checkStatus()) {
            // The rest of the body is read first, so a picture completed by the last chunk is
            // still emitted; stop then ends the timer before ended is emitted.
            onReadyRead();
            stop();
            Q_EMIT ended();
        }
        return;
    }
    // A status other than 200 reads as an HTTP error too: report the status when there is one.
    if (!_statusChecked && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        checkStatus();
        return;
    }
    fail(QStringLiteral("Camera stream failed: ") + _reply->errorString());
}

void CameraStream::fail(const QString &reason)
{
    // Stopped before the signal, so a listener that starts a new stream from its slot finds the
    // old reply and timer already gone.
    stop();
    logging::warning(lcHa, reason);
    Q_EMIT failed(reason);
}

} // namespace quillane
