#include "output/netcdf_loader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <sys/stat.h>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "output/netcdf_module.h"
#include "output/shared_object.h"

#ifndef OMBRIX_VERSION
#error "OMBRIX_VERSION must name the project's version (set by CMake)"
#endif
#ifndef OMBRIX_NETCDF_MODULE_DIR
#error \
    "OMBRIX_NETCDF_MODULE_DIR must name the installed module's folder relative to the program's (set by CMake)"
#endif

namespace ombrix {

#ifdef OMBRIX_NETCDF_BUILTIN

// The writer is linked in (an instrumented build): nothing to load.
OpenedSink open_netcdf_sink(const SinkTarget& target, const SinkProvenance& provenance) {
  OpenedSink opened;
  opened.sink.reset(ombrix_open_netcdf_sink(&target, &provenance, &opened.failure));
  return opened;
}

OpenedEnsemble open_netcdf_ensemble(const EnsembleTarget& target, const SinkProvenance& provenance) {
  OpenedEnsemble opened;
  opened.file.reset(ombrix_open_netcdf_ensemble(&target, &provenance, &opened.failure));
  return opened;
}

#else

namespace {

// The loaded module's entry point, or why there is none.
struct NetcdfModule {
  OmbrixOpenNetcdfSink open = nullptr;
  OmbrixOpenNetcdfEnsemble open_ensemble = nullptr;
  std::string failure;  // the reason, without the file's name
};

// The real path of the program, through the kernel's own link, which no
// argument, working folder or environment can change.
std::string program_path() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), static_cast<std::size_t>(length)) : std::string();
}

// The folder of the file that holds this code: the program, or the shared
// object of a binding (Python's, R's) that the library is linked into. The
// program's own link map has no name, a shared object's the path it was
// loaded by, made absolute and free of links here.
std::string own_folder() {
  Dl_info info{};
  link_map* map = nullptr;
  std::string path;
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): dladdr takes any address in the object
  if (dladdr1(reinterpret_cast<void*>(&own_folder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) !=
          0 &&
      map != nullptr && map->l_name != nullptr && map->l_name[0] != '\0') {
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(map->l_name, nullptr), &std::free);
    if (real) path = real.get();
  } else {
    path = program_path();
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool exists(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0;
}

// Opens `path` and checks that it is a module of this build.
NetcdfModule load_from(const std::string& path) {
  NetcdfModule module;
  std::string failure;
  void* handle = open_shared_object(path, failure);
  if (handle == nullptr) {
    module.failure = "the NetCDF module could not be loaded: " + failure;
    return module;
  }
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): dlsym returns every symbol as void*
  const auto build = reinterpret_cast<OmbrixNetcdfModuleBuild>(dlsym(handle, netcdf_module_build_symbol));
  const auto open = reinterpret_cast<OmbrixOpenNetcdfSink>(dlsym(handle, netcdf_module_open_symbol));
  const auto open_ensemble =
      reinterpret_cast<OmbrixOpenNetcdfEnsemble>(dlsym(handle, netcdf_module_ensemble_symbol));
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  const std::string expected = std::string(OMBRIX_VERSION) + "/" + std::string(netcdf_module_interface);
  const std::string made = build == nullptr ? std::string() : std::string(build());
  if (build != nullptr && open != nullptr && made != expected) {
    module.failure =
        "the NetCDF module \"" + path + "\" is of another build (" + made + ", the program " + expected + ")";
  } else if (build == nullptr || open == nullptr || open_ensemble == nullptr) {
    module.failure = "\"" + path + "\" is not a NetCDF module of this program";
  } else {
    module.open = open;
    module.open_ensemble = open_ensemble;
    return module;  // kept loaded until the process ends
  }
  dlclose(handle);
  return module;
}

NetcdfModule load_module() {
  const std::string folder = own_folder();
  if (folder.empty())
    return {nullptr, nullptr, "the NetCDF module cannot be looked for: the program's own path is unknown"};
  const std::string beside = folder + "/" + netcdf_module_file;
  const std::string installed = folder + "/" + OMBRIX_NETCDF_MODULE_DIR + "/" + netcdf_module_file;
  for (const std::string& path : {beside, installed})
    if (exists(path)) return load_from(path);
  return {nullptr, nullptr,
          "the NetCDF module was not found (neither \"" + beside + "\" nor \"" + installed + "\")"};
}

// Loaded once, by whichever thread comes first; a failure to load stays.
const NetcdfModule& the_module() {
  static const NetcdfModule module = load_module();
  return module;
}

}  // namespace

OpenedEnsemble open_netcdf_ensemble(const EnsembleTarget& target, const SinkProvenance& provenance) {
  const NetcdfModule& module = the_module();
  OpenedEnsemble opened;
  if (module.open_ensemble == nullptr) {
    opened.failure = "Error: cannot write \"" + target.path + "\": " + module.failure;
    return opened;
  }
  opened.file.reset(module.open_ensemble(&target, &provenance, &opened.failure));
  return opened;
}

OpenedSink open_netcdf_sink(const SinkTarget& target, const SinkProvenance& provenance) {
  const NetcdfModule& module = the_module();
  OpenedSink opened;
  if (module.open == nullptr) {
    opened.failure = "Error: cannot write \"" + target.path + "\": " + module.failure;
    return opened;
  }
  opened.sink.reset(module.open(&target, &provenance, &opened.failure));
  return opened;
}

#endif

}  // namespace ombrix
