// SPDX-License-Identifier: Apache-2.0
#include "ppi_picture.h"

#include "table.h"
#include "view/colour_maps.h"

#include <kd_dm_client/dm_time.h>

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace kd_dm_tool {
namespace {

namespace dm = tolmera::kd::dm_client;

constexpr double kPi = 3.14159265358979323846;

// Where things go on the picture, in pixels.
constexpr double kCentreX = kDiscCentreX;
constexpr double kCentreY = kDiscCentreY;
constexpr double kRadius = kDiscRadius;
constexpr double kBarLeft = 750;
constexpr double kBarTop = 130;
constexpr double kBarWidth = 24;
constexpr double kBarHeight = 460;
// Azimuth lookup resolution: tenths of a degree.
constexpr int kAzimuthSteps = 3600;

struct Rgb {
  double r, g, b;
};

constexpr Rgb kNoDataGrey = {0.80, 0.80, 0.80};

// The velocity colours are those of every kd-dm picture (view/colour_maps.h).
Rgb VelocityColour(const ColourRange& range, double velocity) {
  const Rgb8 c = ColourOf(dm::Field::kV, range, velocity);
  return {c.r / 255.0, c.g / 255.0, c.b / 255.0};
}

std::uint32_t Pixel(const Rgb& c) {
  const auto channel = [](double v) {
    return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  return 0xFF000000u | channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

// Which ray covers each tenth of a degree of azimuth (-1: none), from the rays' azimuth
// intervals: the DM's rays start wherever the antenna was, not at north.
std::vector<int> RayOfAzimuth(const dm::SweepRecord& sweep) {
  std::vector<int> ray_of(kAzimuthSteps, -1);
  const auto& rays = sweep.ray_list();
  const double even_width = 360.0 / static_cast<double>(std::max<std::size_t>(rays.size(), 1));
  for (std::size_t k = 0; k < rays.size(); ++k) {
    const dm::AngleInterval& azimuth = rays[k].azimuth;
    double width = std::fmod(azimuth.stop - azimuth.start + 360.0, 360.0);
    if (!(width > 0.0))
      width = even_width;
    const int first = static_cast<int>(std::ceil(azimuth.start * 10 - 0.5));
    const int last = static_cast<int>(std::ceil((azimuth.start + width) * 10 - 0.5));
    for (int step = first; step < last; ++step)
      ray_of[static_cast<std::size_t>(((step % kAzimuthSteps) + kAzimuthSteps) % kAzimuthSteps)] =
          static_cast<int>(k);
  }
  return ray_of;
}

void DrawSweep(cairo_surface_t* surface, const dm::SweepRecord& sweep,
               const std::vector<double>& velocities, double max_range,
               const ColourRange& colours) {
  const std::size_t bins = sweep.bins();
  const double r0 = sweep.scan().range_start;
  const double dr = sweep.scan().range_step;
  const std::vector<int> ray_of = RayOfAzimuth(sweep);

  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint32_t grey = Pixel(kNoDataGrey);
  for (int y = static_cast<int>(kCentreY - kRadius); y < static_cast<int>(kCentreY + kRadius);
       ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (int x = static_cast<int>(kCentreX - kRadius); x < static_cast<int>(kCentreX + kRadius);
         ++x) {
      const double dx = x + 0.5 - kCentreX;
      const double dy = y + 0.5 - kCentreY;
      const double pixels = std::sqrt(dx * dx + dy * dy);
      if (pixels >= kRadius)
        continue;
      row[x] = grey;
      const double range = pixels / kRadius * max_range;
      const double bin = std::floor((range - r0) / dr + 0.5);
      double azimuth = std::atan2(dx, -dy) * 180.0 / kPi;
      if (azimuth < 0)
        azimuth += 360.0;
      const int ray = ray_of[static_cast<std::size_t>(azimuth * 10) % kAzimuthSteps];
      if (ray < 0 || bin < 0 || bin >= static_cast<double>(bins) || dr <= 0)
        continue;
      const double v =
          velocities[static_cast<std::size_t>(ray) * bins + static_cast<std::size_t>(bin)];
      if (!std::isnan(v))
        row[x] = Pixel(VelocityColour(colours, v));
    }
  }
  cairo_surface_mark_dirty(surface);
}

void Text(cairo_t* cr, double x, double y, const std::string& text, double size, bool bold,
          double align = 0.0) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text.c_str(), &extents);
  cairo_move_to(cr, x - align * extents.x_advance, y);
  cairo_show_text(cr, text.c_str());
}

// Rings at a round distance, four or five of them within the sweep's reach.
void DrawRangeRings(cairo_t* cr, double max_range) {
  const double max_km = max_range / 1000.0;
  double step = 10;
  for (const double candidate : {10.0, 20.0, 25.0, 50.0, 100.0, 200.0}) {
    step = candidate;
    if (max_km / candidate <= 5)
      break;
  }
  cairo_set_line_width(cr, 0.8);
  cairo_set_source_rgba(cr, 0.25, 0.25, 0.25, 0.7);
  cairo_move_to(cr, kCentreX, kCentreY - kRadius);
  cairo_line_to(cr, kCentreX, kCentreY + kRadius);
  cairo_move_to(cr, kCentreX - kRadius, kCentreY);
  cairo_line_to(cr, kCentreX + kRadius, kCentreY);
  cairo_stroke(cr);
  for (int ring = 1; ring * step <= max_km + 1e-9; ++ring) {
    const double km = ring * step;
    const double pixels = km / max_km * kRadius;
    cairo_new_sub_path(cr);
    cairo_arc(cr, kCentreX, kCentreY, pixels, 0, 2 * kPi);
    cairo_stroke(cr);
    const double offset = pixels * std::sqrt(0.5);
    Text(cr, kCentreX + offset + 3, kCentreY - offset - 3, Number(km, 1) + " km", 11, false);
  }
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1.2);
  cairo_new_sub_path(cr);
  cairo_arc(cr, kCentreX, kCentreY, kRadius, 0, 2 * kPi);
  cairo_stroke(cr);
  // The compass directions outside the circle.
  Text(cr, kCentreX, kCentreY - kRadius - 6, "N", 13, true, 0.5);
  Text(cr, kCentreX, kCentreY + kRadius + 18, "S", 13, true, 0.5);
  Text(cr, kCentreX + kRadius + 6, kCentreY + 5, "E", 13, true, 0.0);
  Text(cr, kCentreX - kRadius - 6, kCentreY + 5, "W", 13, true, 1.0);
}

void DrawColourBar(cairo_t* cr, const ColourRange& range) {
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, kBarTop + kBarHeight, 0, kBarTop);
  const auto& table = ColourTable(dm::Field::kV);
  for (std::size_t step = 0; step < table.size(); ++step) {
    cairo_pattern_add_color_stop_rgb(gradient, static_cast<double>(step) / (table.size() - 1),
                                     table[step].r / 255.0, table[step].g / 255.0,
                                     table[step].b / 255.0);
  }
  cairo_rectangle(cr, kBarLeft, kBarTop, kBarWidth, kBarHeight);
  cairo_set_source(cr, gradient);
  cairo_fill_preserve(cr);
  cairo_pattern_destroy(gradient);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);

  Text(cr, kBarLeft + kBarWidth / 2, kBarTop - 28, "V (m/s)", 13, true, 0.5);
  Text(cr, kBarLeft + kBarWidth / 2, kBarTop - 10, "away +", 11, false, 0.5);
  Text(cr, kBarLeft + kBarWidth / 2, kBarTop + kBarHeight + 18, "towards \xE2\x88\x92", 11, false,
       0.5);
  for (int tick = -4; tick <= 4; ++tick) {
    const double y = kBarTop + kBarHeight * (4 - tick) / 8.0;
    cairo_move_to(cr, kBarLeft + kBarWidth, y);
    cairo_line_to(cr, kBarLeft + kBarWidth + 5, y);
    cairo_stroke(cr);
    Text(cr, kBarLeft + kBarWidth + 8, y + 4, Number(range.high * tick / 4.0, 1), 11, false);
  }

  const double swatch = kBarTop + kBarHeight + 40;
  cairo_rectangle(cr, kBarLeft, swatch, kBarWidth, 16);
  cairo_set_source_rgb(cr, kNoDataGrey.r, kNoDataGrey.g, kNoDataGrey.b);
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_stroke(cr);
  Text(cr, kBarLeft + kBarWidth + 8, swatch + 12, "no data", 11, false);
  Text(cr, kBarLeft, swatch + 40,
       range.from_nyquist ? "\xC2\xB1 the Nyquist velocity" : "Nyquist not known", 11, false);
}

// 52.1234° N, 4.5678° E, 45 m
std::string Position(const dm::Site& site) {
  return Number(std::abs(site.latitude), 4) + "\xC2\xB0 " + (site.latitude < 0 ? "S" : "N") + ", " +
         Number(std::abs(site.longitude), 4) + "\xC2\xB0 " + (site.longitude < 0 ? "W" : "E") +
         ", " + Number(site.altitude, 1) + " m";
}

cairo_status_t AppendToString(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

std::string DrawPicture(const dm::SweepRecord& sweep) {
  const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kPictureWidth, kPictureHeight),
      &cairo_surface_destroy);
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> context(cairo_create(surface.get()),
                                                                   &cairo_destroy);
  cairo_t* cr = context.get();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  const dm::Scan& scan = sweep.scan();
  const double max_range =
      scan.range_start + scan.range_step * (static_cast<double>(scan.bins) - 0.5);
  const std::vector<double> velocities = sweep.Values(dm::Field::kV);
  const ColourRange range = RangeOf(dm::Field::kV, sweep.parameters().nyquist_velocity);
  DrawSweep(surface.get(), sweep, velocities, std::max(max_range, 1.0), range);
  DrawRangeRings(cr, std::max(max_range, 1.0));
  DrawColourBar(cr, range);

  std::string time = dm::FormatTime(sweep.volume().started);
  time = time.substr(0, 10) + " " + time.substr(11, 8) + " UTC";
  cairo_set_source_rgb(cr, 0, 0, 0);
  Text(cr, 24, 34,
       sweep.site().name + "  \xC2\xB7  " + scan.name + "  \xC2\xB7  elevation " +
           Number(scan.fixed_angle, 2) + "\xC2\xB0",
       20, true);
  Text(cr, 24, 58, "Radial velocity  \xC2\xB7  " + time, 14, false);
  Text(cr, 24, 78, "Radar at " + Position(sweep.site()), 12, false);

  std::string png;
  if (cairo_surface_write_to_png_stream(surface.get(), &AppendToString, &png) !=
      CAIRO_STATUS_SUCCESS)
    png.clear();
  return png;
}

}  // namespace

}  // namespace kd_dm_tool

// A C symbol, named as kd-dm looks it up (kPpiDrawerSymbol).
// NOLINTNEXTLINE(readability-identifier-naming)
extern "C" __attribute__((visibility("default"))) void kd_dm_draw_ppi_png(
    const tolmera::kd::dm_client::SweepRecord& sweep, std::string& png) {
  using namespace kd_dm_tool;
  static_assert(std::is_same_v<decltype(kd_dm_draw_ppi_png), PpiDrawer>);
  // kd-dm draws one picture per run: the font caches cairo and fontconfig keep for the process
  // are handed back afterwards, so that leak checkers see nothing left at exit.
  struct ReleaseFontCaches {
    ~ReleaseFontCaches() {
      cairo_debug_reset_static_data();
      FcFini();
    }
  } release;
  png = DrawPicture(sweep);
}
