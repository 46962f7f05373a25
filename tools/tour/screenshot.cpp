#include "screenshot.h"

#include <QSet>
#include <QWidget>

#include "page_driver.h"

namespace wg::tour {

QImage grabWindow(QWidget* window) {
    // The web views draw through Qt Quick widgets, which QWidget::grab takes
    // in; on the offscreen platform they render in software.
    return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

QImage grabSettled(const QPointer<QWidget>& window) {
    if (!window) return {};
    QImage last = grabWindow(window);
    for (int i = 0; i < 12; ++i) {
        pause(std::chrono::milliseconds(180));
        if (!window) return {};
        QImage next = grabWindow(window);
        if (next == last) return next;
        last = std::move(next);
    }
    return last;
}

int sampledColourCount(const QImage& image) {
    QSet<QRgb> colours;
    const int stepX = std::max(1, image.width() / 97);
    const int stepY = std::max(1, image.height() / 61);
    for (int y = 0; y < image.height(); y += stepY)
        for (int x = 0; x < image.width(); x += stepX) colours.insert(image.pixel(x, y));
    return static_cast<int>(colours.size());
}

}  // namespace wg::tour
