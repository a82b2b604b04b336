/*
 * Draws synthetic pictures and encodes them as JPEG or PNG bytes. scene fills an RGB image with a
 * vertical gradient tinted by a colour taken from a name's hash, plus a light bar whose position
 * follows the frame number, and encode turns the image into bytes. cameraFrames builds an
 * eight-frame loop per camera and size once and keeps it in a function-static cache. picture and
 * photo draw a single frame and cache it only when the name carries an explicit size.
 */
#include "images.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QRegularExpression>

namespace simhome::images {
namespace {

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 80 matters for JPEG; if saving fails only a warning is printed and whatever bytes
    // were written are returned.
    if (!image.save(&buffer, format, 80))
        qWarning("simhome: cannot encode a %s picture", format);
    return bytes;
}

QImage scene(int width, int height, uint tint, int frame, int frames)
{
    QImage image(width, height, QImage::Format_RGB32);
    const int r0 = int((tint >> 16) & 0xff), g0 = int((tint >> 8) & 0xff), b0 = int(tint & 0xff);
    // The bar's left edge moves across the width with the frame: frame 3 of 8 at width 320 gives
    // bar = 120, and the bar is width/8 = 40 pixels wide, so it covers x 120..159.
    const int bar = frame * width / frames;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The shade runs from 40 at the top to just under 160 at the bottom; each channel
            // averages the tint with it, and blue gains up to 40 more towards the right edge.
            const int shade = 40 + 120 * y / height;
            const bool onBar = x >= bar && x < bar + width / 8;
            line[x] = onBar ? qRgb(240, 240, 240)
                            : qRgb((r0 + shade) / 2, (g0 + shade) / 2, (b0 + shade + (x * 40 / width)) / 2);
        }
    }
    return image;
}

uint tintOf(const QString &name)
{
    // The OR sets one bit in each of the red, green and blue bytes, so each channel of the tint is
    // at least 32.
    return uint(qHash(name)) | 0x202020u;
}

} // namespace

const QList<QByteArray> &cameraFrames(const QString &cameraId, QSize size)
{
    static QHash<QString, QList<QByteArray>> cache;
    // The key holds both the camera and the size, e.g. "cam1@320x240", so each size of one camera
    // has its own frame loop.
    const QString key = cameraId + u'@' + QString::number(size.width()) + u'x' + QString::number(size.height());
    auto it = cache.find(key);
    if (it == cache.end()) {
        constexpr int frames = 8;
        QList<QByteArray> list;
        for (int i = 0; i < frames; ++i)
            list << encode(scene(size.width(), size.height(), tintOf(cameraId), i, frames), "JPEG");
        it = cache.insert(key, list);
    }
    return it.value();
}

namespace {

// A picture of the size its name ends in ("_<width>x<height>.<extension>", at
// most 8000 square), drawn once and kept; otherwise one of `plain` size.
QByteArray sizedPicture(const QString &name, const char *format, QSize plain, int frame)
{
    static const QRegularExpression sized(QStringLiteral("_(\\d{1,4})x(\\d{1,4})\\.[a-z]+$"));
    const QRegularExpressionMatch match = sized.match(name);
    // A name without a size suffix is drawn and encoded anew on every call and never cached.
    if (!match.hasMatch())
        return encode(scene(plain.width(), plain.height(), tintOf(name), frame, 8), format);
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        // The pattern allows up to four digits, so 9999 is clamped to 8000 and 0 to 1:
        // "x_0x50.png" gives a 1x50 picture.
        const int width = qBound(1, match.captured(1).toInt(), 8000);
        const int height = qBound(1, match.captured(2).toInt(), 8000);
        it = cache.insert(name, encode(scene(width, height, tintOf(name), frame, 8), format));
    }
    return it.value();
}

} // namespace

QByteArray picture(const QString &name)
{
    return sizedPicture(name, "PNG", QSize(64, 64), 0);
}

QByteArray photo(const QString &name)
{
    return sizedPicture(name, "JPEG", QSize(160, 120), 3);
}

} // namespace simhome::images
