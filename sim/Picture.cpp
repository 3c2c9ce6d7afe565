/*
 * Draws clouds from above, side by side at one common scale, and writes the result as a PNG.
 * drawPictureOnce first derives one extent from all panels, then the scale and image size, and
 * gives each panel a View that maps world metres to pixels. plotCloud writes points straight into
 * the image memory, with a rank per pixel deciding which point stays visible. Cairo then adds
 * frames, paths and text on top, so direct writing must be finished and announced to cairo before
 * that. The file is committed only after cairo has reported success.
 */
#include "sim/Picture.h"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "common/Errors.h"
#include "output/FileSafety.h"

namespace qksim {

namespace {

// A bounding box that starts inside out, so the first add sets all four limits and empty() can
// tell that nothing was added.
struct Extent {
    double xMin = 1e300, xMax = -1e300, yMin = 1e300, yMax = -1e300;
    void add(double x, double y) {
        xMin = std::min(xMin, x);
        xMax = std::max(xMax, x);
        yMin = std::min(yMin, y);
        yMax = std::max(yMax, y);
    }
    bool empty() const { return xMin > xMax; }
};

// World x runs up the page, world y to the left (seen from above).
struct View {
    // Pixels per metre, the same in both directions; left, top, width and height are pixels of the
    // whole image.
    double scale = 1.0;
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
    Extent e;
    // Takes the world y, not x. With yMax 10, scale 10 and left 24, y = 7 lands at 24 + 3 * 10 =
    // 54; a larger y lies further left.
    double px(double y) const { return left + (e.yMax - y) * scale; }
    double py(double x) const { return top + (e.xMax - x) * scale; }
};

// Layout in pixels. Margins surround each panel, the header holds title and subtitle, and the
// footer holds the notes, the scale bar and the legend.
constexpr double kMargin = 24.0;
constexpr double kHeader = 64.0;
constexpr double kFooter = 96.0;

// Per pixel: which kind of point was drawn there; a later kind of higher rank wins.
enum Rank : std::uint8_t { kNone = 0, kFloor, kFloorWindow, kObject, kObjectWindow };
// Indexed by Rank, so the order must match the enum. Values are 0xAARRGGBB with full alpha, as
// CAIRO_FORMAT_ARGB32 stores premultiplied colour and opaque pixels need no scaling.
constexpr std::uint32_t kRankColour[] = {0, 0xffd4d4d4, 0xfff2b0b0, 0xff2b2b2b, 0xffd01818};

// Green at low, yellow half way, red at full and above; grey for NaN.
std::uint32_t tpuColour(float tpu, double low, double full) {
    // Only NaN differs from itself.
    if (!(tpu == tpu)) return 0xff909090;
    // When full is not above low, every known value counts as full, which also avoids dividing by
    // zero. With low 0 and full 0.5, a tpu of 0.125 gives f = 0.25, red 128 and green 200.
    const double f = std::clamp(full > low ? (tpu - low) / (full - low) : 1.0, 0.0, 1.0);
    const auto red = static_cast<std::uint32_t>(std::lround(255.0 * std::min(1.0, 2.0 * f)));
    const auto green = static_cast<std::uint32_t>(std::lround(200.0 * std::min(1.0, 2.0 * (1.0 - f))));
    return 0xff000000u | (red << 16) | (green << 8) | 0x20u;
}

// Plots one panel's points into the raw image. rank has one cell per pixel in rows of imageWidth,
// while pixels has rows of stride words, which may be longer; the two must not be mixed up.
void plotCloud(std::uint32_t* pixels, int stride, std::vector<std::uint8_t>& rank, int imageWidth, int imageHeight,
               const View& v, const PictureInput& in, const PicturePanel& panel) {
    const Cloud& cloud = *panel.cloud;
    // Tpu colours need exactly one value per point; with any other count the panel falls back to
    // the rank colours.
    const bool byTpu = panel.tpu != nullptr && panel.tpu->size() == cloud.points.size();
    const int x0 = static_cast<int>(v.left), x1 = static_cast<int>(v.left + v.width);
    const int y0 = static_cast<int>(v.top), y1 = static_cast<int>(v.top + v.height);
    for (std::size_t i = 0; i < cloud.points.size(); ++i) {
        const CloudPoint& p = cloud.points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        // A point beyond the end of either list counts as not ground or not highlighted, so both
        // lists may be empty.
        const bool ground = i < in.ground.size() && in.ground[i] != 0;
        const bool window = i < in.highlighted.size() && in.highlighted[i] != 0;
        // Coloured by the tpu, every point ranks alike: a later one wins.
        const std::uint8_t r = byTpu    ? kObject
                               : ground ? (window ? kFloorWindow : kFloor)
                                        : (window ? kObjectWindow : kObject);
        const std::uint32_t colour = byTpu ? tpuColour((*panel.tpu)[i], panel.tpuLow, panel.tpuFull) : kRankColour[r];
        const double fx = v.px(p.y), fy = v.py(p.x);
        // Tested before the casts, since a finite but huge coordinate would not fit an int. It
        // also drops floor points outside the view, which the common extent does not take into
        // account.
        if (!(fx >= x0 && fx < x1 && fy >= y0 && fy < y1)) continue;
        // Two by two pixels, so that sparse rows of points still read as surfaces.
        const int ix0 = static_cast<int>(fx), iy0 = static_cast<int>(fy);
        for (int iy = iy0; iy <= iy0 + 1 && iy < y1; ++iy) {
            for (int ix = ix0; ix <= ix0 + 1 && ix < x1; ++ix) {
                if (ix < 0 || iy < 0 || ix >= imageWidth || iy >= imageHeight) continue;
                std::uint8_t& cell = rank[static_cast<std::size_t>(iy) * static_cast<std::size_t>(imageWidth) +
                                          static_cast<std::size_t>(ix)];
                // Equal ranks overwrite, so among points of one kind the later one shows; a floor
                // point never covers an object.
                if (r < cell) continue;
                cell = r;
                pixels[static_cast<std::size_t>(iy) * static_cast<std::size_t>(stride) +
                       static_cast<std::size_t>(ix)] = colour;
            }
        }
    }
}

// x and y are the left end of the text's baseline, not its top corner.
void text(cairo_t* cr, double x, double y, double size, bool bold, const std::string& s) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
}

void drawDecorations(cairo_t* cr, const View& v, const PicturePanel& panel) {
    // Frame.
    cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
    cairo_set_line_width(cr, 1.0);
    // Half a pixel outside the view, so that the one-pixel line does not run over plotted points.
    cairo_rectangle(cr, v.left - 0.5, v.top - 0.5, v.width + 1.0, v.height + 1.0);
    cairo_stroke(cr);
    // Path.
    if (panel.path.size() >= 2) {
        cairo_set_source_rgba(cr, 0.1, 0.3, 0.9, 0.9);
        cairo_set_line_width(cr, 2.0);
        // Path pairs are x, y: second goes to px for the column, first to py for the row.
        cairo_move_to(cr, v.px(panel.path[0].second), v.py(panel.path[0].first));
        for (const auto& p : panel.path) cairo_line_to(cr, v.px(p.second), v.py(p.first));
        cairo_stroke(cr);
    }
    // Titles and notes.
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    text(cr, v.left, kMargin + 14.0, 15.0, true, panel.title);
    text(cr, v.left, kMargin + 34.0, 12.0, false, panel.subtitle);
    // Note baselines lie 20, 37, 54, 71 and 88 pixels below the panel. The scale bar follows at
    // about 102, so a sixth note would run into it.
    double y = v.top + v.height + 20.0;
    for (const std::string& note : panel.notes) {
        text(cr, v.left, y, 12.0, false, note);
        y += 17.0;
    }
}

// cairo is C: a failed write is kept and reported after it returns, never thrown through it.
struct PngSink {
    qkcli::OutputFile* out;
    std::string error;
};

// Called by cairo with successive pieces of the PNG; closure is the PngSink handed to the write
// call. The error status makes cairo stop, and the message waits in the sink.
cairo_status_t writeChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* sink = static_cast<PngSink*>(closure);
    try {
        sink->out->write(data, length);
        return CAIRO_STATUS_SUCCESS;
    } catch (const std::exception& e) {
        sink->error = e.what();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

}  // namespace

// Does all the drawing. Surface and context are locals here, so they are gone by the time
// drawPicture releases the caches.
static void drawPictureOnce(const PictureInput& in, const std::string& path) {
    if (in.panels.empty()) throw qkcli::Failure("picture: no cloud to draw");
    for (const PicturePanel& panel : in.panels)
        if (panel.cloud == nullptr) throw qkcli::Failure("picture: no cloud to draw");
    // One extent for all panels, from the points above the floor and the paths.
    Extent e;
    // Ground points are left out, so a wide floor does not shrink the objects. Coordinates of 1e6
    // m or more are ignored too, since a single stray point would set the scale for all panels.
    for (const PicturePanel& panel : in.panels) {
        const Cloud& c = *panel.cloud;
        for (std::size_t i = 0; i < c.points.size(); ++i) {
            if (i < in.ground.size() && in.ground[i]) continue;
            const CloudPoint& p = c.points[i];
            if (std::isfinite(p.x) && std::isfinite(p.y) && std::fabs(p.x) < 1e6 && std::fabs(p.y) < 1e6)
                e.add(p.x, p.y);
        }
        for (const auto& p : panel.path) e.add(p.first, p.second);
    }
    // Without any usable point or path the picture is centred on the origin.
    if (e.empty()) e.add(0.0, 0.0);
    // Besides leaving a border, the padding makes each span at least 4 m, so the divisions by the
    // spans below are never by zero.
    const double pad = 2.0;
    e.xMin -= pad;
    e.xMax += pad;
    e.yMin -= pad;
    e.yMax += pad;

    const double xSpan = e.xMax - e.xMin, ySpan = e.yMax - e.yMin;
    // Aims at 1000 pixels of height and 420 of width per panel; the tighter one decides. Spans of
    // 50 m by 42 m give min(20, 10) = 10 pixels per metre. The lower bound of 0.5 lets very large
    // scenes exceed that size.
    const double scale = std::clamp(std::min(1000.0 / xSpan, 420.0 / ySpan), 0.5, 200.0);
    // Narrow views still get 330 pixels, which leaves room for titles and notes.
    const double panelWidth = std::max(ySpan * scale, 330.0);
    const double panelHeight = xSpan * scale;
    const std::size_t count = in.panels.size();
    // Two panels of 420 pixels need 3 * 24 + 2 * 420 = 912.
    const int width = static_cast<int>(std::ceil((count + 1) * kMargin + count * panelWidth));
    const int height = static_cast<int>(std::ceil(kMargin + kHeader + panelHeight + kFooter + 24.0));

    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height), cairo_surface_destroy);
    // Cairo returns a surface in an error state rather than null, so the status must be asked; a
    // size it cannot handle ends here.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw qkcli::Failure("cannot make a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                              " pixels");
    std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
    cairo_set_source_rgb(cr.get(), 1.0, 1.0, 1.0);
    cairo_paint(cr.get());
    // Cairo requires a flush before its pixel memory is touched directly, and mark_dirty
    // afterwards, so that it takes note of the changes.
    cairo_surface_flush(surface.get());

    std::vector<View> views(count);
    for (std::size_t k = 0; k < count; ++k) {
        View& v = views[k];
        v.e = e;
        v.scale = scale;
        // Centres the view in its panel: a view 210 pixels wide in a panel of 330 starts 60 pixels
        // in.
        v.left = kMargin + k * (panelWidth + kMargin) + (panelWidth - ySpan * scale) / 2.0;
        v.top = kMargin + kHeader;
        v.width = ySpan * scale;
        v.height = panelHeight;
    }

    auto* pixels = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(surface.get()));
    // Cairo gives the stride in bytes; the plotting counts in 32-bit pixels.
    const int stride = cairo_image_surface_get_stride(surface.get()) / 4;
    std::vector<std::uint8_t> rank(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), kNone);
    for (std::size_t k = 0; k < count; ++k) {
        std::fill(rank.begin(), rank.end(), kNone);
        plotCloud(pixels, stride, rank, width, height, views[k], in, in.panels[k]);
    }
    cairo_surface_mark_dirty(surface.get());

    for (std::size_t k = 0; k < count; ++k) drawDecorations(cr.get(), views[k], in.panels[k]);

    // Scale bar of 10 m beside the left panel's foot, and the legend.
    cairo_set_source_rgb(cr.get(), 0.1, 0.1, 0.1);
    cairo_set_line_width(cr.get(), 2.0);
    // The bar is 10 * scale pixels long, so it holds for every panel because they share the scale.
    const double barY = height - 18.0;
    cairo_move_to(cr.get(), kMargin, barY);
    cairo_line_to(cr.get(), kMargin + 10.0 * scale, barY);
    cairo_stroke(cr.get());
    text(cr.get(), kMargin + 10.0 * scale + 6.0, barY + 4.0, 11.0, false, "10 m");
    text(cr.get(), kMargin + 10.0 * scale + 50.0, barY + 4.0, 11.0, false, in.legend);

    // A cairo context keeps its first error and ignores later calls, so one check covers all the
    // drawing above.
    if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
        throw qkcli::Failure(std::string("cannot draw the picture: ") + cairo_status_to_string(cairo_status(cr.get())));
    qkcli::OutputFile out(path);
    PngSink sink{&out, {}};
    const cairo_status_t st = cairo_surface_write_to_png_stream(surface.get(), writeChunk, &sink);
    // The sink's message comes first, as it names the actual cause; cairo's status would only say
    // that writing failed.
    if (!sink.error.empty()) throw qkcli::Failure(sink.error);
    if (st != CAIRO_STATUS_SUCCESS)
        throw qkcli::Failure("cannot write " + path + ": " + cairo_status_to_string(st));
    out.commit();
}

void drawPicture(const PictureInput& in, const std::string& path) {
    // cairo and fontconfig keep their font caches for the life of the process;
    // they are released once the picture is done so that a leak checker sees a clean exit.
    struct ReleaseFontCaches {
        ~ReleaseFontCaches() {
            cairo_debug_reset_static_data();
            FcFini();
        }
    } release;
    // release is destroyed after this call, even when it throws. Cairo must be reset while none of
    // its objects are alive, and before FcFini, since its font caches hold fontconfig objects.
    drawPictureOnce(in, path);
}

}  // namespace qksim
