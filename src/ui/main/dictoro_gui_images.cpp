// The window's images: the rounded images and the logo prepared ahead, the icons and the window
// icon.
#include "ui/main/dictoro_gui.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <future>
#include <iostream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "ui/kit/graphics_helper.h"
#include "ui/kit/lanczos.h"
#include "ui/main/main_window_helpers.h"
#include "ui/main/window_images.h"

namespace zuxa {

using main_window::BUTTON_IMAGES;
using main_window::LOG_PANEL_IMAGE;
using main_window::q;
using main_window::RoundedShape;
using main_window::STAT_CARD_IMAGE;
using main_window::STATUS_CARD_IMAGE;

namespace {

struct DecodedImage {
    QImage image;
    QString error;
};

// Reports failure by a null image with the reader's text in error, and leaves error empty on
// success. It works with QImage, not QPixmap, because it may run on a worker thread.
DecodedImage decode_image(const QString& path) {
    QImageReader reader(path);
    DecodedImage decoded{reader.read(), QString()};
    if (decoded.image.isNull()) decoded.error = reader.errorString();
    return decoded;
}

// Decodes begun by prefetch_images, taken over by the window that asks for the same file.
std::map<QString, std::future<DecodedImage>>& pending_decodes() {
    // Has no lock: the map is touched on the window thread only, and workers deliver through their
    // futures.
    static std::map<QString, std::future<DecodedImage>> decodes;
    return decodes;
}

QString logo_path(const std::filesystem::path& icons_dir) {
    // Also the key of pending_decodes, so everyone who looks up the logo has to build the path
    // here.
    return QString::fromStdString(icons_dir.string()) + q("/logo.png");
}

}  // namespace

void DictoroGUI::prefetch_images(const std::filesystem::path& icons_dir) {
    const QString logo = logo_path(icons_dir);
    // Checked before std::async is called: emplace would drop a second future for the same path,
    // and dropping it would block until that needless decode ended.
    if (!pending_decodes().count(logo) && QFileInfo::exists(logo)) {
        try {
            // The async policy forces a real thread; the default policy could put the decode off
            // until get().
            pending_decodes().emplace(logo, std::async(std::launch::async, decode_image, logo));
        } catch (const std::system_error&) {
            // No thread to spare: the window decodes it itself.
        }
    }
    for (const RoundedShape& shape : {LOG_PANEL_IMAGE, STATUS_CARD_IMAGE, STAT_CARD_IMAGE})
        GraphicsHelper::prefetch(shape.width, shape.height, shape.radius, q(shape.color));
    for (const RoundedShape& shape : BUTTON_IMAGES)
        GraphicsHelper::prefetch(shape.width, shape.height, shape.radius, q(shape.color));
}

void DictoroGUI::finish_prefetches() {
    // Decodes a window has taken over are already erased, so only unclaimed ones are waited for.
    pending_decodes().clear();  // a future from std::async waits for its thread
    GraphicsHelper::finish_prefetches();
}

void DictoroGUI::load_icons() {
    const QString dir = QString::fromStdString(deps_.icons_dir.string());
    QDir().mkpath(dir);

    // The key is entered before anything can fail, so a lookup finds it even without a logo, with
    // an empty value.
    icon_images_[q("details")] = std::nullopt;
    try {
        const QString logo = logo_path(deps_.icons_dir);
        if (QFileInfo::exists(logo)) {
            const QImage& image = _logo_image(logo);
            // A failed decode is only a null image; throwing sends it down the same reporting path
            // as other errors.
            if (image.isNull()) throw std::runtime_error(logo_error_.toStdString());
            icon_images_[q("details")] = QPixmap::fromImage(lanczos_resize(image, 18, 18));
        }
    } catch (const std::exception& error) {
        std::cout << "Error loading details icon: " << error.what() << std::endl;
    }

    icon_images_[q("datetime")] = std::nullopt;
    try {
        QImage clock(18, 18, QImage::Format_ARGB32_Premultiplied);
        clock.fill(Qt::transparent);
        QPainter painter(&clock);
        // The ring through the box (3, 3)-(15, 15) is smoothed; hands and dot are whole
        // pixels: (9, 6)-(9, 9) and (9, 9)-(12, 9), both ends included, and the 3 by 3 dot
        // in (8, 8)-(10, 10).
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        // The one-pixel pen reaches half a pixel to each side of the path: from 3.5 - 0.5 = 3 to
        // 15.5 + 0.5 = 16, which fills pixels 3 to 15 exactly.
        painter.drawEllipse(QRectF(3.5, 3.5, 12, 12));
        for (const QRect& pixels : {QRect(9, 6, 1, 4), QRect(9, 9, 4, 1), QRect(8, 8, 3, 3)})
            painter.fillRect(pixels, Qt::white);
        // Painting has to be finished before the image is converted.
        painter.end();
        icon_images_[q("datetime")] = QPixmap::fromImage(clock);
    } catch (const std::exception& error) {
        std::cout << "Error creating date/time icon: " << error.what() << std::endl;
    }
}

// The details icon and the window icon come from the same file: decode it once.
const QImage& DictoroGUI::_logo_image(const QString& path) {
    // A failed decode is remembered too, as a null image with its error text, so the second caller
    // reports the same failure without reading the file again.
    if (!logo_image_ || logo_path_ != path) {
        DecodedImage decoded;
        if (auto it = pending_decodes().find(path); it != pending_decodes().end()) {
            // Waits if the worker is still decoding. A future gives its result only once, hence
            // the erase that follows.
            decoded = it->second.get();
            pending_decodes().erase(it);
        } else {
            decoded = decode_image(path);
        }
        logo_image_ = std::move(decoded.image);
        logo_error_ = std::move(decoded.error);
        logo_path_ = path;
    }
    // The reference points into the member and holds its image until a call with another path
    // replaces it.
    return *logo_image_;
}

void DictoroGUI::set_window_icon() {
    const QString logo = logo_path(deps_.icons_dir);
    // Without a logo file the icon stays as it was and nothing is printed.
    if (!QFileInfo::exists(logo)) return;
    try {
        const QImage& image = _logo_image(logo);
        if (image.isNull()) {
            std::cout << "Warning: Could not set window icon: " << logo_error_.toStdString()
                      << std::endl;
            return;
        }
        window_icon_ = QPixmap::fromImage(image);
        const QIcon icon(*window_icon_);
        setWindowIcon(icon);
        // The application-wide icon serves windows that set none of their own.
        QApplication::setWindowIcon(icon);
    } catch (const std::exception& error) {
        std::cout << "Warning: Error setting window icon: " << error.what() << std::endl;
    }
}

}  // namespace zuxa
