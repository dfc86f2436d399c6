/*
 * Collects values rejected for a quality flag into one warning, and finds such flags in attribute
 * columns. FlaggedValues counts each note but keeps details of the first, which add_warning then
 * reports. The two free functions locate the attribute column from the rain column's name and pick
 * the flag out of its field.
 */
#include "fit/observed/quality_flags.h"

#include "fit/observed/text.h"

namespace ombrix::observed_detail {

void FlaggedValues::note(long line, const RecordDate& date, std::string_view flag) {
  if (count_++ > 0) return;
  first_line_ = line;
  first_date_ = date;
  // Copied into a string, so the caller's text need not outlive the call.
  first_flag_ = flag;
}

void FlaggedValues::add_warning(const std::string& file, std::vector<std::string>& warnings) const {
  if (count_ == 0) return;
  const auto digits = [](long n, std::size_t width) {
    std::string s = std::to_string(n);
    // Pads with zeros, 7 to 07 at width 2; the test keeps the unsigned subtraction from wrapping
    // on longer numbers.
    return std::string(s.size() < width ? width - s.size() : 0, '0') + s;
  };
  const std::string date =
      digits(first_date_.year, 4) + "-" + digits(first_date_.month, 2) + "-" + digits(first_date_.day, 2);
  warnings.push_back(file + ": " + std::to_string(count_) + (count_ == 1 ? " value" : " values") +
                     " with a quality flag (failed a quality check) read as missing; the first on line " +
                     std::to_string(first_line_) + ", " + date + ", flag " + quoted(first_flag_));
}

std::string_view attributes_quality_flag(std::string_view attributes) {
  const std::size_t first = attributes.find(',');
  if (first == std::string_view::npos) return {};
  std::string_view flag = attributes.substr(first + 1);
  // With no second comma the rest is the flag: "T,X" and "T,X,S" both give X, while "T,,S" gives
  // an empty view.
  flag = flag.substr(0, flag.find(','));
  return trim(flag);
}

std::optional<std::size_t> attributes_column(const std::vector<std::string>& header, std::size_t count,
                                             std::size_t rain) {
  // rain must be a valid index into header.
  const std::string name = std::string(trim(header[rain])) + "_ATTRIBUTES";
  for (std::size_t c = 0; c < count; ++c)
    if (c != rain && same_ignoring_case(trim(header[c]), name)) return c;
  return std::nullopt;
}

}  // namespace ombrix::observed_detail
