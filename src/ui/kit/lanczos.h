#pragma once

#include <QImage>

namespace zuxa {

// Resamples `source` to width x height with a separable Lanczos filter (a = 3). Filtering runs on
// premultiplied alpha, so edge pixels keep their colour and only their alpha falls off. The result
// is in Format_ARGB32_Premultiplied.
QImage lanczos_resize(const QImage& source, int width, int height);

}  // namespace zuxa
