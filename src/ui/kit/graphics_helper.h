#pragma once

#include <QPixmap>
#include <QString>

namespace zuxa {

// Anti-aliased rounded rectangles, rendered once per distinct argument set and kept for the life
// of the process. Window thread only.
class GraphicsHelper {
  public:
    GraphicsHelper() = delete;

    // A width x height image of a rounded rectangle filled with `color`; outside the shape it is
    // transparent. `bg_color` paints nothing but is part of the cache key. Equal arguments return
    // the same cached object. Throws std::invalid_argument for an unknown colour or a size < 1.
    static const QPixmap& create_rounded_rect_image(int width, int height, int radius,
                                                    const QString& color,
                                                    const QString& bg_color = QString());

    // Starts rendering the image for these arguments on a worker thread, so that a later
    // create_rounded_rect_image with equal arguments only has to take it over. Does nothing for
    // arguments already cached or pending, or that create_rounded_rect_image would refuse.
    static void prefetch(int width, int height, int radius, const QString& color,
                         const QString& bg_color = QString());

    // Waits for the renders that prefetch began and nobody took over, and drops them.
    static void finish_prefetches();

    // How many images have been rendered so far (a cache hit renders nothing).
    static int render_count();
};

}  // namespace zuxa
