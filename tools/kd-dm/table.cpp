// SPDX-License-Identifier: Apache-2.0
#include "table.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace kd_dm_tool {
std::size_t Width(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

Table::Table(std::vector<Column> columns) : columns_(std::move(columns)) {
  for (const Column& column : columns_)
    widths_.push_back(Width(column.header));
}

void Table::Add(std::vector<std::string> row) {
  if (row.size() != columns_.size())
    throw std::logic_error("table row with the wrong number of cells");
  rows_.push_back(std::move(row));
}

void Table::Print(std::ostream& out) const {
  std::vector<std::size_t> widths = widths_;
  for (const auto& row : rows_) {
    for (std::size_t i = 0; i < row.size(); ++i)
      widths[i] = std::max(widths[i], Width(row[i]));
  }
  PrintLine(Headers(), widths, out);
  for (const auto& row : rows_)
    PrintLine(row, widths, out);
}

void Table::Widen(std::size_t column, std::size_t width) {
  widths_.at(column) = std::max(widths_.at(column), width);
}

void Table::PrintHeader(std::ostream& out) const {
  PrintLine(Headers(), widths_, out);
  out.flush();
}

void Table::PrintRow(const std::vector<std::string>& row, std::ostream& out) const {
  if (row.size() != columns_.size())
    throw std::logic_error("table row with the wrong number of cells");
  PrintLine(row, widths_, out);
  out.flush();
}

std::vector<std::string> Table::Headers() const {
  std::vector<std::string> headers;
  for (const Column& column : columns_)
    headers.push_back(column.header);
  return headers;
}

void Table::PrintLine(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                      std::ostream& out) const {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const std::string padding(widths[i] - std::min(widths[i], Width(cells[i])), ' ');
    if (i > 0)
      line += "  ";
    line += columns_[i].numeric ? padding + cells[i] : cells[i] + padding;
  }
  while (!line.empty() && line.back() == ' ')
    line.pop_back();
  out << line << '\n';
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


int DecimalsOfStep(double step) {
  // The fewest decimals whose last place is no coarser than the step: rounding to them moves a
  // value by at most half a step, so it stays nearest its own sample.
  int decimals = 0;
  for (double place = 1; place > step * (1 + 1e-9) && decimals < 17; place /= 10)
    ++decimals;
  return decimals;
}

void AppendFixed(std::string& text, double value, int decimals) {
  char digits[64];
  const auto result =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  const char* end = result.ptr;
  if (decimals > 0) {
    while (end[-1] == '0')
      --end;
    if (end[-1] == '.')
      --end;
  }
  // A negative value that rounds to zero is written as zero.
  if (end - digits == 2 && digits[0] == '-' && digits[1] == '0')
    text += '0';
  else
    text.append(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace kd_dm_tool
