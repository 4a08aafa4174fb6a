#include "ui/kit/graphics_helper.h"

#include <QColor>
#include <QImage>
#include <QPainter>
#include <future>
#include <map>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "ui/kit/lanczos.h"

namespace zuxa {
namespace {

constexpr int SCALE = 4;

using Key = std::tuple<int, int, int, QString, QString>;

// std::map keeps references to its values stable, so callers may hold the returned reference.
std::map<Key, QPixmap>& cache() {
    static std::map<Key, QPixmap> images;
    return images;
}

// Renders begun by prefetch, taken over by the first create_rounded_rect_image that asks.
std::map<Key, std::future<QImage>>& pending() {
    static std::map<Key, std::future<QImage>> renders;
    return renders;
}

int g_render_count = 0;

// Draws the shape at SCALE times the size and filters it down. Touches no shared state, so it
// may run on any thread.
QImage render(int width, int height, int radius, const QColor& fill) {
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
    return lanczos_resize(canvas, width, height);
}

}  // namespace

void GraphicsHelper::prefetch(int width, int height, int radius, const QString& color,
                              const QString& bg_color) {
    Key key{width, height, radius, color, bg_color};
    if (cache().count(key) || pending().count(key)) return;
    const QColor fill = QColor::fromString(color);
    if (width < 1 || height < 1 || !fill.isValid()) return;
    try {
        pending().emplace(std::move(key), std::async(std::launch::async, [=] {
                              return render(width, height, radius, fill);
                          }));
    } catch (const std::system_error&) {
        // No thread to spare: the image is rendered when it is asked for.
    }
}

const QPixmap& GraphicsHelper::create_rounded_rect_image(int width, int height, int radius,
                                                         const QString& color,
                                                         const QString& bg_color) {
    Key key{width, height, radius, color, bg_color};
    auto& images = cache();
    if (auto it = images.find(key); it != images.end()) return it->second;

    if (width < 1 || height < 1) throw std::invalid_argument("rounded image size must be positive");
    const QColor fill = QColor::fromString(color);
    if (!fill.isValid()) throw std::invalid_argument("unknown colour: " + color.toStdString());

    QImage image;
    if (auto it = pending().find(key); it != pending().end()) {
        image = it->second.get();
        pending().erase(it);
    } else {
        image = render(width, height, radius, fill);
    }
    ++g_render_count;
    QPixmap pixmap = QPixmap::fromImage(std::move(image));
    return images.emplace(std::move(key), std::move(pixmap)).first->second;
}

void GraphicsHelper::finish_prefetches() {
    pending().clear();  // a future from std::async waits for its thread
}

int GraphicsHelper::render_count() {
    return g_render_count;
}

}  // namespace zuxa
