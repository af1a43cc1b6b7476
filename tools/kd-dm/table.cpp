// SPDX-License-Identifier: Apache-2.0
#include "table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kd_dm_tool {
namespace {

// Display width of UTF-8 text: counts the characters, not their bytes.
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {}

void Table::Add(std::vector<std::string> row) {
  if (row.size() != columns_.size())
    throw std::logic_error("table row with the wrong number of cells");
  rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const {
  std::vector<std::size_t> widths;
  for (const Column& column : columns_)
    widths.push_back(Width(column.header));
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], Width(row[i]));
  }
  const auto print_row = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string padding(widths[i] - Width(cells[i]), ' ');
      if (i > 0)
        line += "  ";
      line += columns_[i].numeric ? padding + cells[i] : cells[i] + padding;
    }
    while (!line.empty() && line.back() == ' ')
      line.pop_back();
    out << line << '\n';
  };
  std::vector<std::string> headers;
  for (const Column& column : columns_)
    headers.push_back(column.header);
  print_row(headers);
  for (const auto& row : rows_)
    print_row(row);
}

std::string Number(double value, int precision) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", precision, value);
  std::string result = text;
  if (result.find('.') != std::string::npos) {
    while (result.back() == '0')
      result.pop_back();
    if (result.back() == '.')
      result.pop_back();
  }
  return result == "-0" ? "0" : result;
}

std::string Shortest(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return {text, result.ptr};
}

}  // namespace kd_dm_tool
