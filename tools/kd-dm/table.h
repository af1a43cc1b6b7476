// SPDX-License-Identifier: Apache-2.0
// Aligned text tables for people: a header row, then rows whose cells are padded to the
// widest cell of their column; numeric columns align to the right.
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

 private:
  std::vector<Column> columns_;
  std::vector<std::vector<std::string>> rows_;
};

// The value rounded to `precision` decimals, without trailing zeros: for people.
std::string Number(double value, int precision);

// The shortest text that reads back as the same double: for programs.
std::string Shortest(double value);

}  // namespace kd_dm_tool

#endif  // KD_DM_TOOLS_TABLE_H_
