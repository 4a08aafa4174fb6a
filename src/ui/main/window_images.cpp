/*
 * Hands a shape's fields to GraphicsHelper, whose cache returns the same stored pixmap when a
 * shape is asked for again.
 */
#include "ui/main/window_images.h"

#include "ui/kit/graphics_helper.h"
#include "ui/main/main_window_helpers.h"

namespace zuxa::main_window {

const QPixmap& rounded_image(const RoundedShape& shape) {
    return GraphicsHelper::create_rounded_rect_image(shape.width, shape.height, shape.radius,
                                                     q(shape.color));
}

}  // namespace zuxa::main_window
