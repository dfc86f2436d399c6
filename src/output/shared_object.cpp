#include "output/shared_object.h"

#include <dlfcn.h>

namespace ombrix {

std::string loader_error() {
  const char* text = dlerror();
  std::string line = text == nullptr ? std::string("unknown reason") : std::string(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

void* open_shared_object(const std::string& path, std::string& failure) {
  // A name without a slash would be searched for (the environment's
  // LD_LIBRARY_PATH first): only a path names the one file meant.
  if (path.empty() || path.front() != '/') {
    failure = "\"" + path + "\" is not an absolute path";
    return nullptr;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) failure = loader_error();
  return handle;
}

}  // namespace ombrix
