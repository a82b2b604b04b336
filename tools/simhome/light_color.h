#pragma once

#include <QJsonArray>

// Colour conversions a light reports its colour in (Home Assistant's color util).
namespace simhome::color {

struct Rgb {
    int r, g, b;
};
struct Hs {
    double hue, saturation;
}; // 0..360, 0..100
struct Xy {
    double x, y;
};

Rgb fromKelvin(int kelvin);
Hs toHs(Rgb rgb);
Rgb fromHs(Hs hs);
Xy toXy(Rgb rgb);

QJsonArray json(Rgb rgb);
QJsonArray json(Hs hs);
QJsonArray json(Xy xy);

} // namespace simhome::color
