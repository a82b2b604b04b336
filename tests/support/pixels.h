#pragma once

#include <QColor>
#include <QImage>

// How many pixels of the picture lie within `tolerance` of the colour on each channel.
inline int pixelsNear(const QImage &picture, const QColor &colour, int tolerance = 48)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) < tolerance && qAbs(pixel.green() - colour.green()) < tolerance
                && qAbs(pixel.blue() - colour.blue()) < tolerance)
                ++count;
        }
    return count;
}
