// The NetCDF module's entry points: the writer of output/netcdf_writer.h
// behind the YearSink interface, for the loader of output/netcdf_loader.h.
#include "output/netcdf_module.h"

#include <exception>
#include <memory>
#include <new>
#include <optional>

#include "output/netcdf_ensemble_writer.h"
#include "output/netcdf_writer.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must name the project's version (set by CMake)"
#endif

namespace ombrix {

namespace {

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

std::unique_ptr<YearSink> open_netcdf(const SinkTarget& target, const SinkProvenance& provenance,
                                      std::string& failure) {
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
                        provenance.attributes,
                        provenance.institution,
                        provenance.references};
  std::optional<NetcdfSeriesWriter> writer = NetcdfSeriesWriter::create(info, target.replace, failure);
  if (!writer) {
    failure = shown_path(std::move(failure), opened_path, target.path);
    return nullptr;
  }
  return std::make_unique<NetcdfFileSink>(std::move(*writer), opened_path, target.path);
}

// A unit of an ensemble file behind the YearSink interface.
class EnsembleUnitSink final : public YearSink {
public:
  EnsembleUnitSink(NetcdfEnsembleWriter::Unit unit, const NetcdfEnsembleWriter& file)
      : unit_(std::move(unit)), file_(&file) {}
  bool write_year(const YearOfRain& year) override { return unit_.write_year(year); }
  bool finish() override { return unit_.finish(); }
  // An unfinished unit fails the file's finish(): nothing of it to undo here.
  void abandon() override {}
  std::string failure() const override { return file_->failure(); }

private:
  NetcdfEnsembleWriter::Unit unit_;
  const NetcdfEnsembleWriter* file_;
};

class NetcdfEnsembleFile final : public EnsembleFile {
public:
  explicit NetcdfEnsembleFile(NetcdfEnsembleWriter writer) : writer_(std::move(writer)) {}
  std::unique_ptr<YearSink> unit(std::size_t station, std::uint64_t realization) override {
    return std::make_unique<EnsembleUnitSink>(writer_.unit(station, realization), writer_);
  }
  bool finish() override { return writer_.finish(); }
  void abandon() override { writer_.abandon(); }
  std::string failure() const override { return writer_.failure(); }

private:
  NetcdfEnsembleWriter writer_;
};

std::unique_ptr<EnsembleFile> open_ensemble(const EnsembleTarget& target, const SinkProvenance& provenance,
                                            std::string& failure) {
  const auto count = [](std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  const std::string run = provenance.program + ", seed " + std::to_string(provenance.seed) + ", " +
                          std::to_string(target.years) + " years, " +
                          count(target.stations.size(), "station", "stations") + " by " +
                          count(target.realizations, "realization", "realizations");
  NetcdfEnsembleInfo info{target.path,
                          target.calendar,
                          target.units,
                          target.years,
                          target.stations,
                          target.realizations,
                          provenance.history.empty() ? run : provenance.history,
                          provenance.history.empty() ? std::string() : run,
                          target.profile,
                          provenance.attributes,
                          provenance.institution,
                          provenance.references};
  std::optional<NetcdfEnsembleWriter> writer = NetcdfEnsembleWriter::create(info, target.replace, failure);
  if (!writer) return nullptr;
  return std::make_unique<NetcdfEnsembleFile>(std::move(*writer));
}

}  // namespace

}  // namespace ombrix

// Only these three are visible outside the module (the rest is hidden at its
// link), so its copies of the library's code never stand in for a host's.
extern "C" __attribute__((visibility("default"))) const char* ombrix_netcdf_module_build() {
  static const std::string build =
      std::string(OMBRIX_VERSION) + "/" + std::string(ombrix::netcdf_module_interface);
  return build.c_str();
}

extern "C" __attribute__((visibility("default"))) ombrix::YearSink* ombrix_open_netcdf_sink(
    const ombrix::SinkTarget* target, const ombrix::SinkProvenance* provenance, std::string* failure) {
  // No exception may cross into the loader's frames, which are not this
  // module's: a failure is a line like any other.
  try {
    return ombrix::open_netcdf(*target, *provenance, *failure).release();
  } catch (const std::bad_alloc&) {
    *failure = "Error: cannot write \"" + target->path + "\": out of memory";
  } catch (const std::exception& error) {
    *failure = "Error: cannot write \"" + target->path + "\": " + error.what();
  }
  return nullptr;
}

extern "C" __attribute__((visibility("default"))) ombrix::EnsembleFile* ombrix_open_netcdf_ensemble(
    const ombrix::EnsembleTarget* target, const ombrix::SinkProvenance* provenance, std::string* failure) {
  try {
    return ombrix::open_ensemble(*target, *provenance, *failure).release();
  } catch (const std::bad_alloc&) {
    *failure = "Error: cannot write \"" + target->path + "\": out of memory";
  } catch (const std::exception& error) {
    *failure = "Error: cannot write \"" + target->path + "\": " + error.what();
  }
  return nullptr;
}
