#include "driver/progress.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace ombrix {

Progress::Progress(std::ostream& err, std::function<double()> clock, int years)
    : err_(err), clock_(std::move(clock)), years_(years), enabled_(static_cast<bool>(clock_) && years > 0) {
  if (enabled_) start_ = clock_();
}

void Progress::update(int done) {
  if (!enabled_) return;
  const double now = clock_();
  const double elapsed = now - start_;
  if (elapsed < 0.5 || done <= 0) return;
  const double rate = done / elapsed;
  const double left = (years_ - done) / rate;
  // A run about to end is not worth a line that flickers once.
  if (length_ == 0 && elapsed + left < 1.0) return;
  if (length_ != 0 && now - last_ < 0.2) return;
  last_ = now;
  char line[128];
  const int n =
      std::snprintf(line, sizeof line, "%d/%d years, %.0f years/s, %.1f s left", done, years_, rate, left);
  if (n <= 0) return;
  const auto shown =
      static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1;
  err_ << '\r' << std::string_view(line, shown);
  // A shorter line than the last one shown must blank the rest of it.
  if (shown < length_) err_ << std::string(length_ - shown, ' ');
  err_ << std::flush;
  length_ = shown > length_ ? shown : length_;
}

void Progress::clear() {
  if (length_ == 0) return;
  err_ << '\r' << std::string(length_, ' ') << '\r' << std::flush;
  length_ = 0;
}

}  // namespace ombrix
