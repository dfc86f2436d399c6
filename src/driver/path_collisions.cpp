#include "driver/path_collisions.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace ombrix {

namespace {

namespace fs = std::filesystem;

// What a path names, as far as one output could replace another file: an
// existing regular file or folder by its device and inode; a name not yet
// taken by its folder's device and inode and the name; else its absolute,
// normalised spelling. None for a device, a FIFO or a socket.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string name;  // the name in the folder (device, inode), or the whole path

  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return std::nullopt;
    return Identity{status.st_dev, status.st_ino, {}};
  }
  const fs::path spelled(path);
  const fs::path folder = spelled.has_parent_path() ? spelled.parent_path() : fs::path(".");
  if (::stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
    return Identity{status.st_dev, status.st_ino, spelled.filename().string()};
  std::error_code error;
  const fs::path absolute = fs::absolute(spelled, error);
  return Identity{0, 0, (error ? spelled : absolute).lexically_normal().string()};
}

// The folder a path's file is in, by the same measure.
std::optional<Identity> folder_of(const std::string& path) {
  const fs::path spelled(path);
  return identity_of(spelled.has_parent_path() ? spelled.parent_path().string() : std::string("."));
}

// Whether `name` is one the plots write into their folder: index.html and
// NAME.dat, NAME.gp, NAME.svg, NAME.png (report/plots.h).
bool is_plot_file_name(std::string_view name) {
  constexpr std::string_view endings[] = {".dat", ".gp", ".svg", ".png"};
  return name == "index.html" || std::ranges::any_of(endings, [name](std::string_view ending) {
           return name.size() > ending.size() && name.ends_with(ending);
         });
}

struct NamedPath {
  std::string_view option;  // "--output"
  std::string path;
  std::string_view role;  // what it is, as a refusal names it
};

std::string refusal(const NamedPath& path, std::string_view what) {
  return "Error: option " + std::string(path.option) + ": " + path.path + " is " + std::string(what) +
         "; name another file.";
}

// The refusal of `path` (an output, or an input the plots would write over)
// as a file in the plot folder `plot`, or empty.
std::string refuse_in_plot_folder(const NamedPath& path, const NamedPath& plot) {
  const std::string name = fs::path(path.path).filename().string();
  if (!is_plot_file_name(name)) return {};
  const std::optional<Identity> folder = folder_of(path.path);
  const std::optional<Identity> plots = identity_of(plot.path);
  if (!folder || !plots || *folder != *plots) return {};
  return refusal(path, "in the plot folder (--plot), where the plots write their files");
}

}  // namespace

std::string refuse_path_collisions(const Options& options, const std::string& default_output, bool batch) {
  std::vector<NamedPath> outputs;  // files
  std::vector<NamedPath> folders;  // folders an output fills
  const auto add = [](std::vector<NamedPath>& list, std::string_view option,
                      const std::optional<std::string>& path, std::string_view role) {
    if (path && *path != standard_output_name) list.push_back({option, *path, role});
  };
  if (batch)
    add(folders, "--output", options.output, "the folder of the units (--output)");
  else if (!options.fit && !options.fit_normals)
    add(outputs, "--output", options.output.value_or(default_output), "the series file (--output)");
  add(outputs, "--report-file", options.report_file, "the report file (--report-file)");
  add(outputs, "--model-out", options.model_out, "the model file (--model-out)");
  add(outputs, "--sites-out", options.sites_out, "the site table (--sites-out)");
  add(folders, "--plot", options.plot, "the plot folder (--plot)");
  std::vector<NamedPath> inputs;
  add(inputs, "--fit", options.fit, "the file the model is fitted to");
  add(inputs, "--fit-normals", options.fit_normals, "the file the model is fitted to");
  add(inputs, "--change", options.change, "the change scenario the run reads (--change)");
  add(inputs, "--sites", options.sites, "the site table the run reads (--sites)");
  add(inputs, "--model", options.model, "the model file the run reads (--model)");

  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::optional<Identity> output = identity_of(outputs[i].path);
    if (!output) continue;
    for (const NamedPath& input : inputs)
      if (identity_of(input.path) == output) return refusal(outputs[i], input.role);
    for (std::size_t j = 0; j < i; ++j)
      if (identity_of(outputs[j].path) == output)
        return refusal(outputs[i], "also " + std::string(outputs[j].role));
    for (const NamedPath& folder : folders) {
      if (identity_of(folder.path) == output) return refusal(outputs[i], "also " + std::string(folder.role));
      if (folder.option == "--plot")
        if (std::string refused = refuse_in_plot_folder(outputs[i], folder); !refused.empty()) return refused;
    }
  }
  // An input the plots would write over (--fit=PT/obs.dat with --plot=PT).
  for (const NamedPath& folder : folders)
    if (folder.option == "--plot")
      for (const NamedPath& input : inputs)
        if (std::string refused = refuse_in_plot_folder(input, folder); !refused.empty()) return refused;
  if (folders.size() == 2 && identity_of(folders[1].path) == identity_of(folders[0].path))
    return refusal(folders[1], "also " + std::string(folders[0].role));
  return {};
}

}  // namespace ombrix
