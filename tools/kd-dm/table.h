// SPDX-License-Identifier: Apache-2.0
// Aligned text tables for people: a header row, then rows whose cells are padded to the
// widest cell of their column; numeric columns align to the right. A table printed as its rows
// arrive pads to widths set before (Widen); a longer cell then pushes its row's cells along.
#ifndef KD_DM_TOOLS_TABLE_H_
#define KD_DM_TOOLS_TABLE_H_

#include <ostream>
#include <string>
#include <vector>

namespace kd_dm_tool {

class Table {
 public:
  struct Column {
    std::string header;
    bool numeric = false;
  };

  explicit Table(std::vector<Column> columns);

  // Takes one cell per column.
  void Add(std::vector<std::string> row);
  void Print(std::ostream& out) const;

  // Row by row: makes a column at least `width` characters wide, prints the header line, and
  // prints a row at once (flushed), with one cell per column.
  void Widen(std::size_t column, std::size_t width);
  void PrintHeader(std::ostream& out) const;
  void PrintRow(const std::vector<std::string>& row, std::ostream& out) const;

 private:
  void PrintLine(const std::vector<std::string>& cells, const std::vector<std::size_t>& widths,
                 std::ostream& out) const;
  std::vector<std::string> Headers() const;

  std::vector<Column> columns_;
  std::vector<std::size_t> widths_;  // the headers' and Widen's
  std::vector<std::vector<std::string>> rows_;
};

// The display width of UTF-8 text: its characters, not its bytes.
std::size_t Width(const std::string& text);

// The value rounded to `precision` decimals, without trailing zeros: for people.
std::string Number(double value, int precision);

// The shortest text that reads back as the same double: for programs.
std::string Shortest(double value);

// The decimals a value of a quantity quantised in steps of `step` needs so that it reads back
// to the same step: 2 for 0.01, 3 for 0.005 or 360/65534.
int DecimalsOfStep(double step);

// `value` with `decimals` decimals, trailing zeros dropped ("53.12", "-0.5", "7"), appended to
// `text`: for programs that read samples of a quantised quantity.
void AppendFixed(std::string& text, double value, int decimals);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_TABLE_H_
