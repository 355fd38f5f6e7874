// What a workbook cell of each column type takes, shared by the checks in the
// core and the workbook module that writes the cells.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "core/base/result.h"

namespace pellum {

// Laid out as libxlsxwriter's lxw_datetime, which the module fills from it.
struct XlsxDate {
  int year, month, day, hour, min;
  double sec;
};

enum class CellType { Text, Number, Date };

inline CellType type_of(const Json& column) {
  const auto it = column.find("type");
  if (it == column.end() || it->is_null() || *it == "text") return CellType::Text;
  return *it == "number" ? CellType::Number : CellType::Date;
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM[:SS]" (a "T" may stand for the space).
inline std::optional<XlsxDate> parse_xlsx_date(const std::string& text) {
  XlsxDate when{};
  int used = 0;
  char separator = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &when.year, &when.month, &when.day, &used) != 3 || used != 10)
    return std::nullopt;
  if (text.size() > 10) {
    separator = text[10];
    int hour = 0, minute = 0, second = 0, rest = 0;
    const char* clock = text.c_str() + 11;
    if (separator != ' ' && separator != 'T') return std::nullopt;
    if (std::sscanf(clock, "%2d:%2d%n", &hour, &minute, &rest) != 2) return std::nullopt;
    if (clock[rest] == ':') {
      int more = 0;
      if (std::sscanf(clock + rest + 1, "%2d%n", &second, &more) != 1) return std::nullopt;
      rest += 1 + more;
    }
    if (clock[rest] != '\0' || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    when.hour = hour;
    when.min = minute;
    when.sec = second;
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (when.year % 4 == 0 && when.year % 100 != 0) || when.year % 400 == 0;
  if (when.year < 1900 || when.month < 1 || when.month > 12 || when.day < 1 || when.day > kDays[when.month - 1] ||
      (when.month == 2 && when.day == 29 && !leap))
    return std::nullopt;
  return when;
}

}  // namespace pellum
