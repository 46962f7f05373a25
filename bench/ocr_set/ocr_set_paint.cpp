// Painting the synthetic OCR set's pictures: backgrounds, noise, colours
// chosen against what lies under the text, and the lines with their effects.
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>
#include <algorithm>
#include <cmath>

#include "ocr_set/ocr_set_picture.h"

namespace wg::bench::detail {

namespace {

// Brings the hue into 0..359, the range fromHsv accepts, so callers may add signed offsets freely.
// The second step is needed because % keeps the sign in C++: -8 stays -8 after the first %,
// becomes 352 after adding 360, and 375 ends as 15.
QColor hsv(int h, int s, int v) {
    return QColor::fromHsv(((h % 360) + 360) % 360, s, v);
}

// Fills only the section's own rectangle and leaves text alone, since chooseColours later measures
// the finished pixels. Every draw advances the generator shared with the noise and the text
// colours, so adding or removing one here changes everything painted afterwards.
void paintBackground(QPainter& p, Chance& chance, const Section& s) {
    const QRectF r = s.rect;
    switch (s.background) {
        case Background::Light: {
            const int hue = chance.uniform(0, 359);
            const QColor a = hsv(hue, chance.uniform(0, 40), chance.uniform(235, 255));
            const QColor b =
                hsv(hue + chance.uniform(-30, 30), chance.uniform(0, 60), chance.uniform(215, 250));
            QLinearGradient g(r.topLeft(), chance.chance(0.5) ? r.bottomLeft() : r.topRight());
            g.setColorAt(0, a);
            // Half the time both stops get the same colour, which makes the fill flat.
            g.setColorAt(1, chance.chance(0.5) ? a : b);
            p.fillRect(r, g);
            if (chance.chance(0.5)) {  // an accent band at the top or bottom
                const double h = chance.real(8, 30);
                const QColor accent =
                    hsv(chance.uniform(0, 359), chance.uniform(120, 220), chance.uniform(120, 220));
                p.fillRect(
                    QRectF(r.left(), chance.chance(0.5) ? r.top() : r.bottom() - h, r.width(), h),
                    accent);
            }
            break;
        }
        case Background::Red: {
            // The negative end relies on the wrap in hsv: -8 becomes 352, still red.
            const int hue = chance.uniform(-8, 32);  // red to orange
            QLinearGradient g(r.topLeft(), r.bottomRight());
            g.setColorAt(0, hsv(hue, chance.uniform(190, 255), chance.uniform(190, 245)));
            g.setColorAt(1, hsv(hue + chance.uniform(-6, 10), chance.uniform(190, 255),
                                chance.uniform(150, 230)));
            p.fillRect(r, g);
            if (chance.chance(0.4)) {  // a lighter burst behind
                QRadialGradient burst(
                    QPointF(chance.real(r.left(), r.right()), chance.real(r.top(), r.bottom())),
                    chance.real(150, 400));
                burst.setColorAt(0, QColor(255, 220, 120, 110));
                // Same colour as the centre but fully transparent, so the burst fades out without
                // a rim. Past its radius the gradient keeps this last stop, so filling the whole
                // section tints nothing outside the circle.
                burst.setColorAt(1, QColor(255, 220, 120, 0));
                p.fillRect(r, burst);
            }
            break;
        }
        case Background::Mid: {
            const int hue = chance.uniform(0, 359);
            QLinearGradient g(r.topLeft(), r.bottomLeft());
            g.setColorAt(0, hsv(hue, chance.uniform(30, 160), chance.uniform(110, 180)));
            g.setColorAt(1, hsv(hue + chance.uniform(-40, 40), chance.uniform(30, 160),
                                chance.uniform(100, 170)));
            p.fillRect(r, g);
            break;
        }
        case Background::Photo: {
            // The start and end points get separate x positions on the top and bottom edges, which
            // slants the gradient by a varying amount.
            QLinearGradient g(QPointF(chance.real(r.left(), r.right()), r.top()),
                              QPointF(chance.real(r.left(), r.right()), r.bottom()));
            g.setColorAt(
                0, hsv(chance.uniform(0, 359), chance.uniform(40, 200), chance.uniform(60, 250)));
            g.setColorAt(chance.real(0.3, 0.7), hsv(chance.uniform(0, 359), chance.uniform(40, 200),
                                                    chance.uniform(60, 250)));
            g.setColorAt(
                1, hsv(chance.uniform(0, 359), chance.uniform(40, 200), chance.uniform(60, 250)));
            p.fillRect(r, g);
            p.save();
            // Blobs are centred inside the section but reach up to 420 pixels sideways, and boxes
            // may start near the right or bottom edge; without the clip they would paint over
            // neighbouring sections. The save and restore pair keeps the clip, pen and brush from
            // leaking into the next section.
            p.setClipRect(r);
            p.setPen(Qt::NoPen);
            const int blobs = chance.uniform(6, 18);
            for (int i = 0; i < blobs; ++i) {
                const QPointF c(chance.real(r.left(), r.right()), chance.real(r.top(), r.bottom()));
                const double radius = chance.real(40, 300);
                QColor colour =
                    hsv(chance.uniform(0, 359), chance.uniform(40, 255), chance.uniform(40, 255));
                QRadialGradient rg(c, radius);
                colour.setAlpha(chance.uniform(120, 230));
                rg.setColorAt(0, colour);
                colour.setAlpha(0);
                rg.setColorAt(1, colour);
                p.setBrush(rg);
                // The gradient stays circular while the ellipse is stretched or squeezed sideways.
                // With radius 100 and factor 0.6 the shape ends at 60, where the colour still has
                // about 40% of its alpha, giving a visible edge; above 1 the extra width is
                // transparent.
                p.drawEllipse(c, radius * chance.real(0.6, 1.4), radius);
            }
            const int things = chance.uniform(0, 3);  // product-like shapes: bottles, boxes
            for (int i = 0; i < things; ++i) {
                const QRectF box(chance.real(r.left(), r.right() - 80),
                                 chance.real(r.top(), r.bottom() - 120), chance.real(60, 220),
                                 chance.real(100, 360));
                QLinearGradient sg(box.topLeft(), box.topRight());
                const int hue = chance.uniform(0, 359);
                sg.setColorAt(0, hsv(hue, chance.uniform(60, 200), chance.uniform(80, 160)));
                // A light stop between two darker edges of the same hue makes the flat box look
                // rounded.
                sg.setColorAt(0.4, hsv(hue, chance.uniform(20, 100), chance.uniform(200, 255)));
                sg.setColorAt(1, hsv(hue, chance.uniform(60, 200), chance.uniform(60, 140)));
                p.setBrush(sg);
                p.drawRoundedRect(box, chance.real(4, 30), chance.real(4, 30));
            }
            p.restore();
            break;
        }
    }
}

// Shifts each channel by -amplitude..amplitude, writing straight into the rows. The image must
// have 32-bit pixels, because rows are read as QRgb, and the area must lie inside it, because
// nothing is clipped here. QRect's bottom and right are inclusive, hence the <= in both loops.
void addNoise(QImage& image, Chance& chance, const QRect& area, int amplitude) {
    if (amplitude <= 0) return;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::uint64_t n = chance.next();
            const auto shift = [&](int v, int k) {
                // One 64-bit draw serves all three channels, moved right by 0, 16 and 32 bits.
                // With amplitude 6 the remainder of 13 is 0..12, and subtracting 6 gives -6..6.
                const int d = static_cast<int>((n >> (k * 16)) %
                                               static_cast<std::uint64_t>(2 * amplitude + 1)) -
                              amplitude;
                return std::clamp(v + d, 0, 255);
            };
            const QRgb c = row[x];
            row[x] = qRgb(shift(qRed(c), 0), shift(qGreen(c), 1), shift(qBlue(c), 2));
        }
    }
}

// Averages every second pixel of every second row, about a quarter of the area, which is enough to
// tell light from dark. The area is rounded outwards and cut to the image; if nothing is left the
// result is 128, which the caller treats as dark.
double meanGrey(const QImage& image, QRectF area) {
    const QRect a = area.toAlignedRect().intersected(image.rect());
    if (a.isEmpty()) return 128;
    double sum = 0;
    long count = 0;
    for (int y = a.top(); y <= a.bottom(); y += 2) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = a.left(); x <= a.right(); x += 2) {
            sum += qGray(row[x]);
            ++count;
        }
    }
    return count ? sum / static_cast<double>(count) : 128;
}

// Text colours once the background is painted.
void chooseColours(Chance& chance, const QImage& image, Section& s) {
    // Each line gets its own colours, first from the background and then, for any mode but Plain,
    // replaced below.
    for (auto& line : s.lines) {
        switch (s.background) {
            case Background::Light:
                line.color = chance.chance(0.6)
                                 ? QColor::fromRgb(chance.uniform(0, 60), chance.uniform(0, 60),
                                                   chance.uniform(0, 60))
                                 : hsv(chance.uniform(0, 359), chance.uniform(150, 255),
                                       chance.uniform(60, 120));
                break;
            case Background::Red:
                line.color = chance.chance(0.85) ? QColor(255, 255, 255) : QColor(255, 245, 200);
                break;
            case Background::Photo:
            case Background::Mid: {
                const QRectF area(line.x, line.baseline - line.ascent, line.advance,
                                  line.ascent + line.descent);
                // A photo may be bright under one line and dark under the next, so the choice uses
                // the pixels beneath this line's box. A mean above 128 gives near-black text, 128
                // or less near-white.
                const double grey = meanGrey(image, area);
                line.color =
                    grey > 128 ? QColor::fromRgb(chance.uniform(0, 40), chance.uniform(0, 40),
                                                 chance.uniform(0, 40))
                               : QColor::fromRgb(chance.uniform(235, 255), chance.uniform(235, 255),
                                                 chance.uniform(235, 255));
                break;
            }
        }
        // Effect modes use light text whatever the background, because the dark edge or shadow
        // supplies the contrast.
        if (s.mode != TextMode::Plain) {
            const int px = line.font.pixelSize();
            if (s.mode == TextMode::Outline || s.mode == TextMode::OutlineShadow) {
                line.color = chance.chance(0.8) ? QColor(255, 255, 255) : QColor(255, 236, 120);
                line.edge = QColor::fromRgb(chance.uniform(0, 50), chance.uniform(0, 50),
                                            chance.uniform(0, 80));
                // The floor keeps the outline visible on small text: at 20 pixels the factor gives
                // 1.2 to 2.4, so low draws are raised to 2, while 40 pixels gives 2.4 to 4.8.
                line.edgeWidth = std::max(2.0, px * chance.real(0.06, 0.12));
            } else {
                line.color = QColor::fromRgb(chance.uniform(230, 255), chance.uniform(230, 255),
                                             chance.uniform(220, 255));
                // In Shadow mode edge holds the shadow's colour and alpha, which paintLine reads;
                // no outline is stroked.
                line.edge = QColor(0, 0, 0, chance.uniform(150, 230));
            }
            const double off = std::max(2.0, px * chance.real(0.04, 0.08));
            line.shadowOffset = QPointF(off, off);
        }
    }
}

void paintLine(QPainter& p, const Line& line, TextMode mode, double shear) {
    p.save();
    p.translate(line.x + (shear < 0 ? -shear * line.ascent : 0), line.baseline);
    // Passing true combines the shear with the current transform, keeping the translation and any
    // block rotation. The origin is on the baseline, so the baseline does not slant; y grows
    // downwards, so a shear of -0.2 moves a point 40 above it 8 to the right.
    if (shear != 0) p.setTransform(QTransform().shear(shear, 0), true);
    const bool outline = mode == TextMode::Outline || mode == TextMode::OutlineShadow;
    const bool shadow = mode == TextMode::Shadow || mode == TextMode::OutlineShadow;
    if (mode == TextMode::Plain) {
        p.setFont(line.font);
        p.setPen(line.color);
        p.drawText(QPointF(0, 0), line.text);
    } else {
        QPainterPath path;
        path.addText(QPointF(0, 0), line.font, line.text);
        if (shadow) {
            // A soft drop shadow: the glyphs a few times, spread and faint.
            QColor c = outline ? QColor(0, 0, 0, 160) : line.edge;
            // Goes from the farthest, faintest copy to the nearest, strongest one. With alpha 160
            // the copies get 53, 80 and 160, at 1.4, 0.7 and 0 pixels beyond the shadow offset.
            for (int k = 2; k >= 0; --k) {
                QColor ck = c;
                ck.setAlpha(c.alpha() / (k + 1));
                p.fillPath(path.translated(line.shadowOffset + QPointF(k * 0.7, k * 0.7)), ck);
            }
        }
        if (outline)
            p.strokePath(
                path, QPen(line.edge, line.edgeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Must follow the stroke: the pen is centred on the glyph edge, so its inner half covers
        // the letter until this fill hides it.
        p.fillPath(path, line.color);
    }
    p.restore();
}

}  // namespace

// Works in a fixed order: backgrounds, noise, colours, text. Noise therefore never touches the
// glyphs, and colours are measured on the pixels the text will cover. The lines must already be
// laid out; their colours, edges and shadow offsets are written back into pic.
QImage paintPicture(Chance& chance, Picture& pic, int noise) {
    QImage image(pic.width, pic.height, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // This painter is scoped so that it ends before addNoise and meanGrey access the pixels
        // directly.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (const auto& s : pic.sections) paintBackground(p, chance, s);
    }
    if (noise > 0) addNoise(image, chance, image.rect(), noise);
    for (auto& s : pic.sections) chooseColours(chance, image, s);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (pic.effects.angle != 0) {
        // Starts as a null rectangle, which united ignores, so the box spans just the lines of all
        // sections and is not stretched to the origin.
        QRectF block;
        for (const auto& s : pic.sections)
            for (const auto& l : s.lines)
                block = block.united(
                    QRectF(l.x, l.baseline - l.ascent, l.advance, l.ascent + l.descent));
        // Together the three calls turn the text about the centre of that box instead of the
        // picture's corner. The backgrounds are already painted and stay upright.
        p.translate(block.center());
        p.rotate(pic.effects.angle);
        p.translate(-block.center());
    }
    for (const auto& s : pic.sections)
        for (const auto& l : s.lines) paintLine(p, l, s.mode, pic.effects.shear);
    return image;
}

}  // namespace wg::bench::detail
