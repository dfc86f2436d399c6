// The quality flags a record carries beside its values (GHCN-Daily's QFLAG,
// the Q of NOAA's attribute columns): a value that failed a quality check is
// read as missing, and the reader says how many were. Internal to the fit's
// record reader.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit/observed.h"

namespace ombrix::observed_detail {

// The values read as missing for their quality flag: how many, and the first.
class FlaggedValues {
public:
  // A value of `date` on line `line`, flagged `flag` (not blank).
  void note(long line, const RecordDate& date, std::string_view flag);
  long count() const { return count_; }
  // With any value flagged, adds the warning "FILE: N values ... (the first
  // on line L, YYYY-MM-DD, flag "X")" to `warnings`.
  void add_warning(const std::string& file, std::vector<std::string>& warnings) const;

private:
  long count_ = 0;
  long first_line_ = 0;
  RecordDate first_date_{};
  std::string first_flag_;
};

// The quality flag of NOAA's attribute field "M,Q,S,TIME" (the second of its
// comma-separated fields; the field may be shorter): empty when blank or
// absent.
std::string_view attributes_quality_flag(std::string_view attributes);

// The attribute column of the rain column `rain` (< count) among the first
// `count` fields of a header: the one named as it with "_ATTRIBUTES" after it
// (ignoring case and the blanks around the names), as NOAA's exports name
// them; none when there is no such column.
std::optional<std::size_t> attributes_column(const std::vector<std::string>& header, std::size_t count,
                                             std::size_t rain);

}  // namespace ombrix::observed_detail
