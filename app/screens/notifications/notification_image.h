#pragma once

#include "ui/kit/picture_decoder.h"

#include <QImage>
#include <QNetworkReply>
#include <QPointer>
#include <QUrl>
#include <QWidget>

class QNetworkAccessManager;

namespace quillane::ui {

// One picture of a notification: a square with rounded corners, the picture
// scaled to cover it. It is fetched straight from its address (no request
// headers, no cache), its body handed as it arrived to the picture workers
// (PictureReply) and decoded there at the square's size, so neither blocks
// the event loop; the square stays empty
// while it loads and shows a broken-picture icon on a light grey ground when
// the address is not http or https or the load fails.
class NotificationImage : public QWidget {
    Q_OBJECT
public:
    enum class Status { loading, loaded, failed };
    // The largest picture accepted, in bytes.
    static constexpr qint64 maxBytes = 20 * 1024 * 1024;

    NotificationImage(const QString &address, int side, QNetworkAccessManager &network, QWidget *parent = nullptr);
    ~NotificationImage() override;

    Status status() const { return _status; }
    int side() const { return _side; }

Q_SIGNALS:
    // The picture has loaded or failed.
    void finished();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void load(const QUrl &url, QNetworkAccessManager &network);
    void finish(QImage image);

    int _side;
    Status _status = Status::loading;
    QImage _image;
    QPointer<QNetworkReply> _reply;
    PictureDecoder _decoder { std::chrono::milliseconds(0) };
};

} // namespace quillane::ui
