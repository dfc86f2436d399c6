#include "output/open_sink.h"

#include <optional>

#include "output/netcdf_writer.h"
#include "output/text_series.h"
#include "output/tsv_file.h"

namespace ombrix {

namespace {

// A text format's writer as a YearSink: it formats apart from writing.
class TextFileSink final : public YearSink {
public:
  explicit TextFileSink(TextSeriesWriter writer) : writer_(std::move(writer)) {}
  bool write_year(const YearOfRain& year) override { return writer_.write_year(year); }
  bool formats_apart() const override { return true; }
  std::size_t year_capacity() const override { return writer_.year_capacity(); }
  char* format_year(char* first, const YearOfRain& year) const override {
    return writer_.format_year(first, year);
  }
  // A new file is whole or not at all: a failed write leaves nothing to keep.
  bool write_text(std::string_view text, std::span<const std::size_t> /*year_ends*/) override {
    return writer_.write_text(text);
  }
  bool finish() override { return writer_.finish(); }
  void abandon() override { writer_.abandon(); }
  std::string failure() const override { return writer_.failure(); }

private:
  TextSeriesWriter writer_;
};

// `text` with the path the writer was given (`opened`) named as `shown`.
std::string shown_path(std::string text, const std::string& opened, const std::string& shown) {
  if (opened == shown) return text;
  for (std::size_t at = text.find(opened); at != std::string::npos; at = text.find(opened, at + shown.size()))
    text.replace(at, opened.size(), shown);
  return text;
}

// NetCDF takes each year through write_year, on the caller's thread
// (netCDF-C is not thread-safe; the writer takes the library's lock).
class NetcdfFileSink final : public YearSink {
public:
  NetcdfFileSink(NetcdfSeriesWriter writer, std::string opened, std::string shown)
      : writer_(std::move(writer)), opened_(std::move(opened)), shown_(std::move(shown)) {}
  bool write_year(const YearOfRain& year) override { return writer_.write_year(year); }
  bool finish() override { return writer_.finish(); }
  void abandon() override { writer_.abandon(); }
  std::string failure() const override { return shown_path(writer_.failure(), opened_, shown_); }

private:
  NetcdfSeriesWriter writer_;
  std::string opened_;  // the path the writer was given
  std::string shown_;   // the path messages name
};

// The path a NetCDF writer opens: netCDF-C takes paths only, so a file in a
// folder given by descriptor is named through the descriptor's own entry in
// /proc, which resolves to the folder that was opened even after it was
// renamed, replaced or removed.
std::string netcdf_path(const SinkTarget& target) {
  if (target.folder < 0) return target.path;
  const std::size_t slash = target.path.rfind('/');
  return "/proc/self/fd/" + std::to_string(target.folder) + "/" +
         (slash == std::string::npos ? target.path : target.path.substr(slash + 1));
}

// ", site ID realization R" for a batch unit, else nothing.
std::string unit_text(const SinkProvenance& provenance) {
  return provenance.unit.empty() ? std::string() : ", " + provenance.unit;
}

TextFormat text_format(SeriesFormat format) {
  return format == SeriesFormat::csv        ? TextFormat::csv
         : format == SeriesFormat::swatplus ? TextFormat::swatplus
                                            : TextFormat::swmm;
}

OpenedSink open_text(SeriesFormat format, const SinkTarget& target, const SinkProvenance& provenance) {
  TextSeriesInfo info;
  info.path = target.path;
  info.folder = target.folder;
  info.format = text_format(format);
  info.units = target.units;
  info.dating = target.dating;
  info.years = target.years;
  info.station = target.station;
  info.lat = target.lat.value_or(0.0);
  info.lon = target.lon.value_or(0.0);
  info.elev = target.elev.value_or(0.0);
  info.title = provenance.program + " daily rain" + unit_text(provenance) + ", seed " +
               std::to_string(provenance.seed);
  OpenedSink opened;
  std::optional<TextSeriesWriter> writer =
      target.stream != nullptr
          ? TextSeriesWriter::to_stream(info, *target.stream, "standard output", opened.failure)
          : TextSeriesWriter::create(info, target.replace, opened.failure);
  if (writer) opened.sink = std::make_unique<TextFileSink>(std::move(*writer));
  return opened;
}

OpenedSink open_netcdf(const SinkTarget& target, const SinkProvenance& provenance) {
  // Precondition (FormatRow::needs_start): the dating has a calendar.
  const std::string opened_path = netcdf_path(target);
  const std::string run = provenance.program + unit_text(provenance) + ", seed " +
                          std::to_string(provenance.seed) + ", " + std::to_string(target.years) + " years";
  NetcdfSeriesInfo info{opened_path,
                        *target.dating.calendar,
                        target.units,
                        provenance.history.empty() ? run : provenance.history,
                        provenance.history.empty() ? std::string() : run,
                        target.station,
                        target.lat,
                        target.lon,
                        target.elev,
                        provenance.realization,
                        provenance.profile,
                        provenance.attributes};
  OpenedSink opened;
  std::optional<NetcdfSeriesWriter> writer = NetcdfSeriesWriter::create(info, target.replace, opened.failure);
  if (writer)
    opened.sink = std::make_unique<NetcdfFileSink>(std::move(*writer), opened_path, target.path);
  else
    opened.failure = shown_path(std::move(opened.failure), opened_path, target.path);
  return opened;
}

}  // namespace

OpenedSink open_sink(SeriesFormat format, const SinkTarget& target, const SinkProvenance& provenance) {
  switch (format) {
    case SeriesFormat::tsv: {
      OpenedSink opened;
      opened.sink =
          NewTsvSink::create(target.path, target.replace, target.units, opened.failure, target.folder);
      return opened;
    }
    case SeriesFormat::netcdf:
      return open_netcdf(target, provenance);
    case SeriesFormat::csv:
    case SeriesFormat::swatplus:
    case SeriesFormat::swmm:
      break;
  }
  return open_text(format, target, provenance);
}

}  // namespace ombrix
