#pragma once

#include "utils/mjpeg_extractor.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <QNetworkReply>

#include <chrono>

class QNetworkAccessManager;

namespace quillane {

// Reads one MJPEG stream (such as Home Assistant's
// "/api/camera_proxy_stream/<entity_id>") over HTTP and hands on the newest
// complete picture of each chunk that arrives. It opens the address it is
// given and nothing else: only http and https, redirects are not followed
// (a redirect is a failure, so a bearer header never travels to another
// origin), and header values holding line breaks are refused. It never
// reconnects. Each stream has its own HTTP client, closed by stop().
//
// A stream that gives no picture ends as a failure: when the first picture
// has not come within its time limit of the start (a server that does not
// answer, a body without pictures), or the next within its limit of the last.
class CameraStream : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    explicit CameraStream(QObject *parent = nullptr);
    ~CameraStream() override;

    // Opens the stream; a running one is stopped first. An address that is
    // not an absolute http(s) address, or a header that cannot be sent,
    // fails at once (from the event loop) and sends nothing.
    void start(const QUrl &url, const Headers &headers);
    // Abandons the request; no signal follows.
    void stop();
    bool isRunning() const { return _reply != nullptr; }

    static constexpr std::chrono::milliseconds defaultPictureTimeLimit { 15000 };
    // The longest wait for the first picture, and between two pictures, of
    // the streams started afterwards.
    void setPictureTimeLimits(std::chrono::milliseconds first, std::chrono::milliseconds between)
    {
        _firstPictureLimit = first;
        _nextPictureLimit = between;
    }

Q_SIGNALS:
    // The newest picture completed by a chunk (older ones of the same chunk are dropped).
    void pictureReceived(const QByteArray &jpeg);
    // The stream failed: a status other than 200, a connection or TLS
    // failure, a broken body. `reason` is safe to log (no header values).
    void failed(const QString &reason);
    // The body ended; the last picture stays the last.
    void ended();

private:
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void fail(const QString &reason);
    bool checkStatus();

    QNetworkAccessManager *_network = nullptr;
    QPointer<QNetworkReply> _reply;
    MjpegExtractor _extractor;
    bool _statusChecked = false;
    bool _pictureSeen = false;
    std::chrono::milliseconds _firstPictureLimit = defaultPictureTimeLimit;
    std::chrono::milliseconds _nextPictureLimit = defaultPictureTimeLimit;
    QTimer _pictureWait;
};

} // namespace quillane
