// Shared objects opened on first use (dlopen), so that a run that needs none
// of what they hold never loads them: the NetCDF module, OpenSSL's
// libcrypto. Thread-safe, as dlopen and dlsym are.
#pragma once

#include <string>

namespace ombrix {

// Opens the shared object at `path`, which must be absolute: it is never
// looked for along LD_LIBRARY_PATH or in the working folder. Binds every
// symbol now and keeps them to itself (RTLD_NOW | RTLD_LOCAL). None, with
// `failure` set to the loader's reason on one line, when it cannot be.
void* open_shared_object(const std::string& path, std::string& failure);

// The loader's last reason on one line ("unknown reason" when it has none).
std::string loader_error();

}  // namespace ombrix
