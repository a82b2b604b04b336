#include "providers/app_state.h"
#include "ui/dialogs/entity_dialogs.h"
#include "ui/dialogs/mjpeg_view.h"
#include "ui/kit/controls.h"
#include "utils/dialog_values.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quillane {

namespace {

const QColor faintWhite(255, 255, 255, 128);

// The largest height of the picture for a window of this logical size.
int heightLimit(QSize window)
{
    if (window.width() <= 600)
        return 240;
    return window.height() > 800 ? 500 : 350;
}

// A black 16:9 area with rounded corners, as wide as it is given but never
// higher than the limit its window sets; where the limit binds it stays 16:9
// and centred. It holds the stream view or the "not available" notice.
class PictureArea : public QWidget {
public:
    explicit PictureArea(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("pictureArea"));
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setContent(QWidget *content)
    {
        delete _content;
        _content = content;
        _content->setParent(this);
        _content->show();
        placeContent();
    }
    QWidget *content() const { return _content; }

    QRect pictureRect() const
    {
        const int limit = heightLimit(window()->size());
        int h = std::min(width() * 9 / 16, limit);
        int w = std::min(width(), h * 16 / 9);
        return QRect((width() - w) / 2, 0, w, h);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return std::min(width * 9 / 16, heightLimit(window()->size())); }
    QSize sizeHint() const override
    {
        // Wide enough for a picture of the full height limit.
        const int limit = heightLimit(window()->size());
        return QSize((limit * 16 + 8) / 9, limit);
    }

protected:
    void resizeEvent(QResizeEvent *) override { placeContent(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(pictureRect()), 16, 16);
        painter.fillPath(path, Qt::black);
    }

private:
    void placeContent()
    {
        if (_content)
            _content->setGeometry(pictureRect());
    }

    QPointer<QWidget> _content;
};

QWidget *notice(const QString &icon, const QString &text)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->addStretch(1);
    auto *disc = new ui::IconDisc(icon, 48, 0, box);
    disc->setColors(Qt::transparent, faintWhite);
    column->addWidget(disc, 0, Qt::AlignHCenter);
    if (!text.isEmpty()) {
        QLabel *label = ui::sizedLabel(text, 14, QFont::Normal, box, faintWhite);
        label->setObjectName(QStringLiteral("streamNotice"));
        column->addWidget(label);
    }
    column->addStretch(1);
    return box;
}

// The camera's live picture from the server's MJPEG proxy stream.
class CameraDialog final : public EntityDialogContent {
public:
    CameraDialog(const EntityDialogContext &context, QWidget *parent)
        : EntityDialogContent(parent)
        , _state(context.appState)
    {
        setObjectName(QStringLiteral("cameraDialog"));
        _area = new PictureArea(this);
        body()->addWidget(_area);
        body()->addStretch(1);
    }

    void setEntity(const EntityPtr &entity) override
    {
        setTitle(entity->friendlyName());
        if (_view)
            return; // a running stream keeps going; it is not opened again
        const std::optional<HomeAssistantConfig> config
            = _state && _state->settings() ? _state->settings()->homeAssistantConfig() : std::nullopt;
        if (!config) {
            if (!_noticeShown) {
                _area->setContent(notice(QStringLiteral("videocam_off"), QStringLiteral("Stream not available")));
                _noticeShown = true;
            }
            return;
        }
        const QUrl address(dialog_values::cameraStreamAddress(config->url, entity->entityId()));
        _view = new MjpegView(address, { { "Authorization", "Bearer " + config->token.toUtf8() } },
            notice(QStringLiteral("broken_image"), QString()));
        _view->setObjectName(QStringLiteral("cameraStream"));
        _view->setCornerRadius(16);
        _area->setContent(_view);
    }

private:
    AppState *_state;
    PictureArea *_area;
    QPointer<MjpegView> _view;
    bool _noticeShown = false;
};

} // namespace

EntityDialogContent *createCameraDialog(const EntityDialogContext &context, QWidget *parent)
{
    return new CameraDialog(context, parent);
}

} // namespace quillane
