/*
 * Converts a light's colour between colour temperature, RGB, hue/saturation and CIE xy, and turns
 * each form into a JSON array. fromKelvin and fromHs produce 0..255 channels through channel; toHs
 * and toXy round their results to three decimals. The functions share no state.
 */
#include "light_color.h"

#include <algorithm>
#include <cmath>

namespace simhome::color {
namespace {

int channel(double value)
{
    // Rounds to the nearest integer, then clamps: 261.7 becomes 255 and -3.2 becomes 0.
    return std::clamp(int(std::lround(value)), 0, 255);
}

double rounded(double value, int digits)
{
    const double scale = std::pow(10.0, digits);
    return std::round(value * scale) / scale;
}

} // namespace

Rgb fromKelvin(int kelvin)
{
    // Tanner Helland's approximation of a black body's colour.
    const double t = std::clamp(kelvin, 1000, 40000) / 100.0;
    double r, g, b;
    // Example t = 27: r = 255, g = 99.47 * ln 27 - 161.12 ≈ 166.7 → 167, b = 138.52 * ln 17 -
    // 305.04 ≈ 87.4 → 87.
    if (t <= 66) {
        r = 255;
        g = 99.4708025861 * std::log(t) - 161.1195681661;
        b = t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
    } else {
        r = 329.698727446 * std::pow(t - 60, -0.1332047592);
        g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
        b = 255;
    }
    return { channel(r), channel(g), channel(b) };
}

Hs toHs(Rgb rgb)
{
    const double r = rgb.r / 255.0, g = rgb.g / 255.0, b = rgb.b / 255.0;
    const double max = std::max({ r, g, b }), min = std::min({ r, g, b });
    const double delta = max - min;
    double hue = 0;
    if (delta > 0) {
        // fmod keeps the sign, so red as the maximum with blue above green gives a negative hue,
        // which the step below moves into 0..360.
        if (max == r)
            hue = 60 * std::fmod((g - b) / delta, 6.0);
        else if (max == g)
            hue = 60 * ((b - r) / delta + 2);
        else
            hue = 60 * ((r - g) / delta + 4);
    }
    if (hue < 0)
        hue += 360;
    // Saturation is the spread as a percentage of the brightest channel; black (max 0) gets 0.
    const double saturation = max > 0 ? delta / max * 100 : 0;
    return { rounded(hue, 3), rounded(saturation, 3) };
}

Rgb fromHs(Hs hs)
{
    const double s = hs.saturation / 100.0;
    const double h = std::fmod(hs.hue, 360.0) / 60.0;
    // Brightness is taken as full, so chroma equals saturation and m = 1 - c lifts every channel:
    // hue 0 at saturation 50 gives c = 0.5, x = 0, m = 0.5, so r = 255, g = b = 128.
    const double c = s;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    const double m = 1 - c;
    double r = 0, g = 0, b = 0;
    // The integer part of h picks the 60° sector; sector 5 falls into the default case.
    switch (int(h)) {
    case 0:
        r = c;
        g = x;
        break;
    case 1:
        r = x;
        g = c;
        break;
    case 2:
        g = c;
        b = x;
        break;
    case 3:
        g = x;
        b = c;
        break;
    case 4:
        r = x;
        b = c;
        break;
    default:
        r = c;
        b = x;
        break;
    }
    return { channel((r + m) * 255), channel((g + m) * 255), channel((b + m) * 255) };
}

Xy toXy(Rgb rgb)
{
    const auto linear = [](int value) {
        const double v = value / 255.0;
        // Undoes the sRGB gamma so the matrix below works on linear light.
        return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    };
    const double r = linear(rgb.r), g = linear(rgb.g), b = linear(rgb.b);
    const double X = r * 0.664511 + g * 0.154324 + b * 0.162028;
    const double Y = r * 0.283881 + g * 0.668433 + b * 0.047685;
    const double Z = r * 0.000088 + g * 0.072310 + b * 0.986039;
    const double sum = X + Y + Z;
    // Black makes all three sums zero; it returns (0, 0) instead of dividing by zero.
    if (sum == 0)
        return { 0, 0 };
    return { rounded(X / sum, 3), rounded(Y / sum, 3) };
}

QJsonArray json(Rgb rgb)
{
    return { rgb.r, rgb.g, rgb.b };
}
QJsonArray json(Hs hs)
{
    return { hs.hue, hs.saturation };
}
QJsonArray json(Xy xy)
{
    return { xy.x, xy.y };
}

} // namespace simhome::color
