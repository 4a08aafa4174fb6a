/*
 * Draws filled rounded rectangles and keeps each result for the life of the process. A request is
 * looked up by its five arguments; on a miss the shape is drawn enlarged, scaled down by
 * lanczos_resize and stored, and the caller gets a reference to the stored pixmap. The cache and
 * the render counter have no lock, so calls must stay on one thread.
 */
#include "ui/main/graphics_helper.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <map>
#include <stdexcept>
#include <tuple>

#include "ui/main/lanczos.h"

namespace zuxa {
namespace {

constexpr int SCALE = 4;

using Key = std::tuple<int, int, int, QString, QString>;

// std::map keeps references to its values stable, so callers may hold the returned reference.
std::map<Key, QPixmap>& cache() {
    static std::map<Key, QPixmap> images;
    return images;
}

int g_render_count = 0;

}  // namespace

const QPixmap& GraphicsHelper::create_rounded_rect_image(int width, int height, int radius,
                                                         const QString& color,
                                                         const QString& bg_color) {
    Key key{width, height, radius, color, bg_color};
    auto& images = cache();
    if (auto it = images.find(key); it != images.end()) return it->second;

    // Bad arguments throw before anything is drawn or stored, so they never enter the cache.
    if (width < 1 || height < 1) throw std::invalid_argument("rounded image size must be positive");
    const QColor fill = QColor::fromString(color);
    if (!fill.isValid()) throw std::invalid_argument("unknown colour: " + color.toStdString());

    // The radius is enlarged along with the sides: 80 by 32 with radius 16 is drawn as 320 by 128
    // with radius 64.
    QImage canvas(width * SCALE, height * SCALE, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        const qreal r = static_cast<qreal>(radius) * SCALE;
        painter.drawRoundedRect(QRectF(0, 0, canvas.width(), canvas.height()), r, r);
    }
    ++g_render_count;
    QPixmap pixmap = QPixmap::fromImage(lanczos_resize(canvas, width, height));
    return images.emplace(std::move(key), std::move(pixmap)).first->second;
}

int GraphicsHelper::render_count() {
    return g_render_count;
}

}  // namespace zuxa
