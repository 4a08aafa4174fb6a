#include "ui/kit/lanczos.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace zuxa {
namespace {

constexpr double LOBES = 3.0;

double lanczos_kernel(double x) {
    if (x == 0.0) return 1.0;
    if (std::abs(x) >= LOBES) return 0.0;
    const double px = std::numbers::pi * x;
    return LOBES * std::sin(px) * std::sin(px / LOBES) / (px * px);
}

// For each destination index: the first source index and its normalised weights.
struct Taps {
    std::vector<int> first;
    std::vector<std::vector<float>> weights;
};

Taps make_taps(int source_size, int dest_size) {
    Taps taps;
    taps.first.resize(dest_size);
    taps.weights.resize(dest_size);
    const double scale = static_cast<double>(source_size) / dest_size;
    const double stretch = std::max(1.0, scale);  // widen the kernel when shrinking
    const double support = LOBES * stretch;
    for (int d = 0; d < dest_size; ++d) {
        const double centre = (d + 0.5) * scale;
        const int lo = std::max(0, static_cast<int>(std::floor(centre - support)));
        const int hi = std::min(source_size - 1, static_cast<int>(std::ceil(centre + support)));
        std::vector<float> w;
        double sum = 0.0;
        for (int s = lo; s <= hi; ++s) {
            const double v = lanczos_kernel((s + 0.5 - centre) / stretch);
            w.push_back(static_cast<float>(v));
            sum += v;
        }
        if (sum != 0.0)
            for (float& v : w) v = static_cast<float>(v / sum);
        taps.first[d] = lo;
        taps.weights[d] = std::move(w);
    }
    return taps;
}

}  // namespace

QImage lanczos_resize(const QImage& source, int width, int height) {
    if (source.isNull() || width <= 0 || height <= 0) return {};
    const QImage src = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int sw = src.width();
    const int sh = src.height();

    // Rounded shapes repeat whole rows: equal neighbouring rows share one row of the intermediate
    // buffer, so they are filtered, stored and compared once.
    const auto row_bytes = static_cast<size_t>(sw) * sizeof(QRgb);
    std::vector<int> row_of(static_cast<size_t>(sh));
    std::vector<int> distinct_rows;  // source row of each intermediate row
    for (int y = 0; y < sh; ++y) {
        if (y > 0 && std::memcmp(src.constScanLine(y), src.constScanLine(y - 1), row_bytes) == 0) {
            row_of[static_cast<size_t>(y)] = row_of[static_cast<size_t>(y - 1)];
            continue;
        }
        row_of[static_cast<size_t>(y)] = static_cast<int>(distinct_rows.size());
        distinct_rows.push_back(y);
    }

    // Horizontal pass into a float buffer of width x (distinct rows), four channels (b, g, r, a).
    const Taps htaps = make_taps(sw, width);
    const auto stride = static_cast<size_t>(width) * 4;
    std::vector<float> mid(distinct_rows.size() * stride);
    // run_end[i]: the last index of the stretch of pixels equal to line[i].
    std::vector<int> run_end(static_cast<size_t>(sw));
    for (size_t r = 0; r < distinct_rows.size(); ++r) {
        const auto* line = reinterpret_cast<const QRgb*>(src.constScanLine(distinct_rows[r]));
        float* out_row = &mid[r * stride];
        for (int i = sw - 1; i >= 0; --i)
            run_end[static_cast<size_t>(i)] =
                i + 1 < sw && line[i + 1] == line[i] ? run_end[static_cast<size_t>(i) + 1] : i;
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const auto& w = htaps.weights[x];
            const int first = htaps.first[x];
            float* out = out_row + static_cast<size_t>(x) * 4;
            // Flat stretches (inside or outside the shape) need no filtering: weights sum to 1.
            const QRgb* taps = line + first;
            if (w.empty() ||
                run_end[static_cast<size_t>(first)] >= first + static_cast<int>(w.size()) - 1) {
                out[0] = qBlue(taps[0]);
                out[1] = qGreen(taps[0]);
                out[2] = qRed(taps[0]);
                out[3] = qAlpha(taps[0]);
                continue;
            }
            for (size_t i = 0; i < w.size(); ++i) {
                const QRgb p = line[first + static_cast<int>(i)];
                acc[0] += w[i] * qBlue(p);
                acc[1] += w[i] * qGreen(p);
                acc[2] += w[i] * qRed(p);
                acc[3] += w[i] * qAlpha(p);
            }
            std::copy(acc, acc + 4, out);
        }
    }

    // Vertical pass; clamp so that the premultiplied invariant (colour <= alpha) holds and a
    // ringing overshoot keeps the colour's ratio instead of whitening it.
    const Taps vtaps = make_taps(sh, height);
    // Columns of the intermediate image that equal their left neighbour give the same output.
    std::vector<bool> same_as_left(static_cast<size_t>(width), true);
    same_as_left[0] = false;
    for (size_t r = 0; r < distinct_rows.size(); ++r) {
        const float* row = &mid[r * stride];
        for (int x = 1; x < width; ++x) {
            const float* a = row + static_cast<size_t>(x) * 4;
            if (same_as_left[static_cast<size_t>(x)] && !std::equal(a, a + 4, a - 4))
                same_as_left[static_cast<size_t>(x)] = false;
        }
    }
    QImage dst(width, height, QImage::Format_ARGB32_Premultiplied);
    std::vector<const float*> rows;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(dst.scanLine(y));
        const auto& w = vtaps.weights[y];
        const int first = vtaps.first[y];
        rows.resize(w.size());
        // All taps on one shared row: every column is flat.
        bool one_row = true;
        for (size_t i = 0; i < w.size(); ++i) {
            const int r = row_of[static_cast<size_t>(first) + i];
            rows[i] = &mid[static_cast<size_t>(r) * stride];
            one_row = one_row && r == row_of[static_cast<size_t>(first)];
        }
        for (int x = 0; x < width; ++x) {
            if (same_as_left[static_cast<size_t>(x)]) {
                line[x] = line[x - 1];
                continue;
            }
            float acc[4] = {0, 0, 0, 0};
            const auto col = static_cast<size_t>(x) * 4;
            const float* top = rows[0] + col;
            bool flat = true;
            if (!one_row)
                for (size_t i = 1; i < w.size() && flat; ++i)
                    flat = std::equal(top, top + 4, rows[i] + col);
            if (flat) {
                std::copy(top, top + 4, acc);
            } else {
                for (size_t i = 0; i < w.size(); ++i) {
                    const float* in = rows[i] + col;
                    for (int c = 0; c < 4; ++c) acc[c] += w[i] * in[c];
                }
            }
            float a = acc[3];
            if (a <= 0.0f) {
                line[x] = 0;
                continue;
            }
            if (a > 255.0f) {
                const float k = 255.0f / a;
                for (int c = 0; c < 3; ++c) acc[c] *= k;
                a = 255.0f;
            }
            const int ai = static_cast<int>(std::lround(a));
            int ch[3];
            for (int c = 0; c < 3; ++c)
                ch[c] = std::clamp(static_cast<int>(std::lround(acc[c])), 0, ai);
            line[x] = qRgba(ch[2], ch[1], ch[0], ai);
        }
    }
    return dst;
}

}  // namespace zuxa
