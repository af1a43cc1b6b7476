// SPDX-License-Identifier: Apache-2.0
#include "colour_maps.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kd_dm_tool {
namespace {

using tolmera::kd::dm_client::Field;

// Colours at evenly spaced places from the low end (0) to the high end (1) of a map.
using Anchors = std::vector<Rgb8>;

const Anchors kVelocityAnchors = {{5, 48, 97},     {33, 102, 172},  {67, 147, 195},
                                  {146, 197, 222}, {209, 229, 240}, {247, 247, 247},
                                  {253, 219, 199}, {244, 165, 130}, {214, 96, 77},
                                  {178, 24, 43},   {103, 0, 31}};
const Anchors kSnrAnchors = {{68, 1, 84},    {71, 44, 122},  {59, 82, 139},
                             {44, 114, 142}, {33, 145, 140}, {40, 174, 128},
                             {94, 201, 98},  {173, 220, 48}, {253, 231, 37}};
// Light at north, blue to the east, dark to the south, red to the west, and back.
const Anchors kDirectionAnchors = {{226, 217, 226}, {158, 187, 201}, {101, 133, 190},
                                   {94, 67, 165},   {47, 20, 54},    {130, 44, 80},
                                   {190, 100, 84},  {220, 167, 140}, {226, 217, 226}};

std::array<Rgb8, kColourSteps> Interpolate(const Anchors& anchors, bool cyclic) {
  std::array<Rgb8, kColourSteps> table{};
  const double last_step = cyclic ? kColourSteps : kColourSteps - 1;
  for (int i = 0; i < kColourSteps; ++i) {
    const double place = i / last_step * static_cast<double>(anchors.size() - 1);
    const auto below = std::min(static_cast<std::size_t>(place), anchors.size() - 2);
    const double t = place - static_cast<double>(below);
    const auto mix = [t](std::uint8_t a, std::uint8_t b) {
      return static_cast<std::uint8_t>(std::lround(a + t * (b - a)));
    };
    const Rgb8& a = anchors[below];
    const Rgb8& b = anchors[below + 1];
    table[static_cast<std::size_t>(i)] = {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b)};
  }
  return table;
}

}  // namespace

ColourRange RangeOf(Field field, std::optional<double> nyquist) {
  switch (field) {
    case Field::kV:
      if (nyquist && *nyquist > 0)
        return {-*nyquist, *nyquist, true};
      return {-kDefaultVelocitySpan, kDefaultVelocitySpan, false};
    case Field::kDsme:
      return {0.0, 360.0};
    case Field::kSnr:
      break;
  }
  return {kSnrLow, kSnrHigh};
}

bool IsCyclic(Field field) {
  return field == Field::kDsme;
}

const std::array<Rgb8, kColourSteps>& ColourTable(Field field) {
  static const auto velocity = Interpolate(kVelocityAnchors, false);
  static const auto snr = Interpolate(kSnrAnchors, false);
  static const auto direction = Interpolate(kDirectionAnchors, true);
  switch (field) {
    case Field::kV:
      return velocity;
    case Field::kDsme:
      return direction;
    case Field::kSnr:
      break;
  }
  return snr;
}

int ColourStep(Field field, const ColourRange& range, double value) {
  const double place = (value - range.low) / (range.high - range.low);
  if (IsCyclic(field)) {
    const double turns = place - std::floor(place);
    return static_cast<int>(std::lround(turns * kColourSteps)) % kColourSteps;
  }
  const double step = std::clamp(place * (kColourSteps - 1), 0.0, kColourSteps - 1.0);
  return static_cast<int>(std::lround(step));
}

}  // namespace kd_dm_tool
