// What the screen shows, as the tests see it: a rectangle of the screen read
// into memory, its pixels, and a PNG file of it kept as a test artefact.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace Velkaro::Test {

struct Pixel {
    std::uint8_t red = 0, green = 0, blue = 0;
    int Brightness() const { return (red * 299 + green * 587 + blue * 114) / 1000; }
};

class Picture {
public:
    // The screen's pixels inside rect (screen coordinates).
    static Picture OfScreen(const RECT& rect);

    int Width() const { return width_; }
    int Height() const { return height_; }
    Pixel At(int x, int y) const { return pixels_[static_cast<std::size_t>(y * width_ + x)]; }
    // How many pixels of the rectangle (picture coordinates) are darker than
    // the given brightness: text drawn there shows as dark pixels.
    int DarkPixels(const RECT& rect, int brightness = 96) const;
    // Writes the picture as a PNG file (stored, not compressed).
    bool SavePng(const std::filesystem::path& path) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<Pixel> pixels_;
};

} // namespace Velkaro::Test
