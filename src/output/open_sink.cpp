/*
 * Chooses the writer for a series format and returns it as a YearSink, so a caller drives the
 * formats through one interface. The tsv and NetCDF formats go to their own factories, while csv,
 * swatplus and swmm share one path that fills a TextSeriesInfo, builds a TextSeriesWriter and
 * wraps it in an adapter. Failure comes back as data: the sink is null and the text says why, so
 * test the sink before use.
 */
#include "output/open_sink.h"

#include <optional>

#include "output/netcdf_loader.h"
#include "output/netcdf_module.h"  // unit_text
#include "output/text_series.h"
#include "output/tsv_file.h"

namespace ombrix {

namespace {

// A text format's writer as a YearSink: it formats apart from writing.
class TextFileSink final : public YearSink {
public:
  explicit TextFileSink(TextSeriesWriter writer) : writer_(std::move(writer)) {}
  bool write_year(const YearOfRain& year) override { return writer_.write_year(year); }
  // Announces that format_year and write_text may be used as separate steps in place of
  // write_year.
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

// Whatever is not csv or swatplus maps to swmm, so tsv and netcdf must be routed elsewhere first,
// as open_sink does.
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
  // An unknown coordinate becomes 0 here, and the writer can no longer tell it from a real 0.
  info.lat = target.lat.value_or(0.0);
  info.lon = target.lon.value_or(0.0);
  info.elev = target.elev.value_or(0.0);
  info.title = provenance.program + " daily rain" + unit_text(provenance) + ", seed " +
               std::to_string(provenance.seed);
  OpenedSink opened;
  // A given stream wins over the path, and target.replace is then not consulted.
  std::optional<TextSeriesWriter> writer =
      target.stream != nullptr
          ? TextSeriesWriter::to_stream(info, *target.stream, "standard output", opened.failure)
          : TextSeriesWriter::create(info, target.replace, opened.failure);
  if (writer) opened.sink = std::make_unique<TextFileSink>(std::move(*writer));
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
      return open_netcdf_sink(target, provenance);
    case SeriesFormat::csv:
    case SeriesFormat::swatplus:
    case SeriesFormat::swmm:
      // With no default label, compilers can warn when a new format is not handled here.
      break;
  }
  return open_text(format, target, provenance);
}

}  // namespace ombrix
