#pragma once
// Screenshots of top-level windows that hold web views, on any platform
// including offscreen.

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace wg::tour {

// The window as shown, web content included.
QImage grabWindow(QWidget* window);

// Grabs until two grabs in a row are the same (the page has finished
// painting) or about two seconds have passed; returns the last grab, or a
// null image when the window went away meanwhile.
QImage grabSettled(const QPointer<QWidget>& window);

// Distinct colours in a sampled grid over `image`; a web view that painted
// nothing gives one.
int sampledColourCount(const QImage& image);

}  // namespace wg::tour
