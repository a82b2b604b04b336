#pragma once

#include "services/camera_stream.h"
#include "ui/kit/picture_decoder.h"

#include <QImage>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

namespace quillane {

// A live camera picture from an MJPEG stream. The stream opens when the view
// is shown and closes when it is hidden or destroyed (shown again, it opens
// anew unless it failed or ended). Pictures are decoded on a worker thread at
// no more than the size the view shows, the newest first and the ones it
// overtook never; the previous picture stays up while the next is decoded.
// Until the first picture a spinner turns; after a failure the error view
// (owned by this view) stands in the picture's place above a "Try Again"
// button. A run of undecodablePicturesForError pictures in a row that do not
// decode (or that claim more pixels than any picture shown, refused
// undecoded) counts as a failure too. A failure stops the stream and its
// decoding for good: only "Try Again" (retry()) opens it again.
class MjpegView : public QWidget {
    Q_OBJECT
public:
    enum class Status { waiting, showing, failed };
    static constexpr int undecodablePicturesForError = 5;

    // errorView may be null: "Try Again" alone stands in the picture's place.
    MjpegView(QUrl streamUrl, CameraStream::Headers headers, QWidget *errorView, QWidget *parent = nullptr);

    const QUrl &streamUrl() const { return _streamUrl; }
    Status status() const { return _status; }
    bool isStreaming() const { return _stream.isRunning(); }
    // The picture shown, decoded at the size it is shown at (or smaller).
    const QImage &currentImage() const { return _image; }
    int decodedPictures() const { return _decoded; }
    // Pictures the decoder could not make a picture of.
    int undecodablePictures() const { return _undecodable; }
    int receivedPictures() const { return _received; }
    // Time from a picture's arrival to its decode, for the last decoded picture.
    qint64 lastLagMs() const { return _lastLagMs; }
    // Rounds the picture's corners; the view lies on a dialog, so what lies
    // outside them shows the dialog's surface colour.
    void setCornerRadius(qreal radius);
    // After a failure: opens the stream anew and waits for its first picture.
    void retry();

Q_SIGNALS:
    void statusChanged(quillane::MjpegView::Status status);
    void pictureShown();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void startStream();
    void onPicture(const QByteArray &jpeg);
    void onDecoded(const QImage &image, qint64 lagMs);
    void onUndecodable();
    void setStatus(Status status);
    QSize targetSize() const;

    QUrl _streamUrl;
    CameraStream::Headers _headers;
    QWidget *_failureView; // the error view and "Try Again"
    CameraStream _stream;
    Status _status = Status::waiting;
    bool _finished = false; // failed or ended: never opened again
    ui::PictureDecoder _decoder;
    QImage _image;
    qint64 _lastLagMs = 0;
    int _decoded = 0;
    int _received = 0;
    int _undecodable = 0;
    int _undecodableInARow = 0;
    QVariantAnimation _spinner;
    qreal _cornerRadius = 0;
};

} // namespace quillane
