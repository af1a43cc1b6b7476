// SPDX-License-Identifier: Apache-2.0
#include "times.h"

#include <algorithm>
#include <chrono>

namespace tolmera::kd::dm_export::internal {
namespace {

std::string Without(std::string text, char dropped) {
  text.erase(std::remove(text.begin(), text.end(), dropped), text.end());
  return text;
}

}  // namespace

dm_client::TimePoint FloorToSecond(dm_client::TimePoint time) {
  return std::chrono::floor<std::chrono::seconds>(time);
}

std::string WholeSecondInstant(dm_client::TimePoint time) {
  return dm_client::FormatTime(FloorToSecond(time));
}

std::string CompactDate(dm_client::TimePoint time) {
  const std::string text = WholeSecondInstant(time);
  return Without(text.substr(0, text.find('T')), '-');
}

std::string CompactTimeOfDay(dm_client::TimePoint time) {
  const std::string text = WholeSecondInstant(time);
  const std::size_t t = text.find('T');
  return Without(text.substr(t + 1, text.find('Z') - t - 1), ':');
}

std::string CompactInstant(dm_client::TimePoint time) {
  return Without(Without(dm_client::FormatTime(time), '-'), ':');
}

double EpochSeconds(dm_client::TimePoint time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto nanoseconds = time - seconds;
  return static_cast<double>(seconds.time_since_epoch().count()) +
         static_cast<double>(nanoseconds.count()) * 1e-9;
}

dm_client::TimePoint RayEnd(const dm_client::Ray& ray) {
  return std::max(ray.start, ray.end);
}

dm_client::TimePoint FirstRayStart(const dm_client::SweepRecord& sweep) {
  dm_client::TimePoint first = dm_client::TimePoint::max();
  for (const dm_client::Ray& ray : sweep.ray_list())
    first = std::min(first, ray.start);
  return first;
}

dm_client::TimePoint LastRayEnd(const dm_client::SweepRecord& sweep) {
  dm_client::TimePoint last = dm_client::TimePoint::min();
  for (const dm_client::Ray& ray : sweep.ray_list())
    last = std::max(last, RayEnd(ray));
  return last;
}

}  // namespace tolmera::kd::dm_export::internal
