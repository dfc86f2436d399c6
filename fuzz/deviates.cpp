// Fuzz target: the generator's deviates with arbitrary arguments. The input is
// a state (four 32-bit words) and then up to 64 calls, each an operation byte
// and its arguments as raw bytes, so NaN, infinities, negative, tiny and huge
// values all occur. libFuzzer's -timeout catches a call that does not end.
//
// Beyond crashes, hangs and sanitizer reports, it checks each result against
// the header's contract: REXP and RNOR finite (REXP at least 0); gamma NaN for
// arguments outside its domain, else at least 0; poisson and binomial NaN for
// arguments outside their domains, else whole numbers (binomial from 0 to n).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rng/rng.h"

namespace {

class Bytes {
public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return size_ == 0; }
  // The next sizeof(T) bytes as a T; zero bytes past the end.
  template <typename T>
  T take() {
    unsigned char raw[sizeof(T)] = {};
    const std::size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
    std::memcpy(raw, data_, n);
    data_ += n;
    size_ -= n;
    T value;
    std::memcpy(&value, raw, sizeof(T));
    return value;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
};

void check(bool holds) {
  if (!holds) __builtin_trap();
}

bool whole(double x) { return std::isfinite(x) && x >= 0.0 && std::floor(x) == x; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes bytes(data, size);
  const auto z = bytes.take<std::uint32_t>(), w = bytes.take<std::uint32_t>();
  const auto jsr = bytes.take<std::uint32_t>(), jcong = bytes.take<std::uint32_t>();
  TAV_RNG::RNG rng(z, w, jsr, jcong);
  for (int call = 0; call < 64 && !bytes.empty(); ++call) {
    switch (bytes.take<std::uint8_t>() % 5) {
      case 0: {
        const double x = rng.REXP();
        check(std::isfinite(x) && x >= 0.0);
        break;
      }
      case 1: {
        const double x = rng.RNOR();
        check(std::isfinite(x));
        break;
      }
      case 2: {
        const double a = bytes.take<double>(), b = bytes.take<double>();
        const double x = rng.gamma(a, b);
        const bool domain = std::isfinite(a) && a > 0.0 && std::isfinite(b) && b > 0.0;
        check(domain ? !std::isnan(x) && !(x < 0.0) : std::isnan(x));
        break;
      }
      case 3: {
        const double mean = bytes.take<double>();
        const double x = rng.poisson(mean);
        check(std::isfinite(mean) && mean >= 0.0 ? whole(x) : std::isnan(x));
        break;
      }
      case 4: {
        const double p = bytes.take<double>();
        const auto n = bytes.take<std::int32_t>();
        const double x = rng.binomial(p, n);
        check(p >= 0.0 && p <= 1.0 && n >= 0 ? whole(x) && x <= n : std::isnan(x));
        break;
      }
    }
  }
  return 0;
}
