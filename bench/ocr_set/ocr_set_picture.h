#pragma once
// The pictures of the synthetic OCR set as the generator lays them out, and
// their painting (ocr_set_paint.cpp); only ocr_set.cpp uses them.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <cstdint>
#include <random>
#include <vector>

namespace wg::bench::detail {

// Own draws on top of the generator, so a seed gives the same pictures with
// any standard library (the std distributions are not specified exactly).
class Chance {
  public:
    explicit Chance(std::uint64_t seed) : rng_(seed) {}
    std::uint64_t next() { return rng_(); }
    int uniform(int lo, int hi) {  // inclusive
        if (hi <= lo) return lo;
        return lo + static_cast<int>(rng_() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    double real(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(rng_() >> 11) * (1.0 / 9007199254740992.0);
    }
    bool chance(double p) { return real(0, 1) < p; }
    template <class T>
    const T& pick(const std::vector<T>& v) {
        return v[static_cast<std::size_t>(uniform(0, static_cast<int>(v.size()) - 1))];
    }

  private:
    std::mt19937_64 rng_;
};

enum class Background { Light, Red, Photo, Mid };
enum class TextMode { Plain, Outline, Shadow, OutlineShadow };

struct Line {
    QString text;
    QFont font;
    QColor color;
    QColor edge;           // outline or shadow colour
    double edgeWidth = 0;  // outline pen width
    QPointF shadowOffset;
    double x = 0;  // left of the text
    double baseline = 0;
    double advance = 0;  // width as drawn
    double ascent = 0;
    double descent = 0;
};

struct Section {
    QRectF rect;
    Background background = Background::Light;
    TextMode mode = TextMode::Plain;
    std::vector<Line> lines;
};

struct Effects {
    double angle = 0;    // degrees, the whole text block
    double shear = 0;    // synthetic oblique, per line
    double spacing = 0;  // letter spacing as a fraction of the pixel size (negative: tighter)
};

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Section> sections;
    Effects effects;
    int quality = 75;
    std::vector<QString> planted;
};

// The picture as laid out, with its effects, and `noise` as its amplitude.
QImage paintPicture(Chance& chance, Picture& pic, int noise);

}  // namespace wg::bench::detail
