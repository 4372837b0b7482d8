/*
 * Loads a shared library, looks up its symbols and finds the running executable's directory.
 * load() reports a file that cannot be reached through `missing` and a refusal by the loader
 * through `reason`; either way the module is empty and find() gives null.
 */
#include "system/loaded_module.h"

#include <cerrno>
#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sorvel {

LoadedModule LoadedModule::load(const std::string& path, int& missing, std::string& reason) {
  missing = 0;
  if (struct stat status = {}; ::stat(path.c_str(), &status) != 0) {
    missing = errno;
    return {};
  }
  // RTLD_NOW: a library or symbol missing fails the load itself.
  // RTLD_LOCAL: its symbols serve itself only. RTLD_NODELETE: dlclose()
  // leaves it mapped (see the header).
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror() clears its message when read, so it is called once.
    const char* why = ::dlerror();
    reason = why != nullptr ? why : "the loader refused it";
  }
  return LoadedModule(handle);
}

void* LoadedModule::find(const char* name) const noexcept {
  return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

void LoadedModule::reset() noexcept {
  if (handle_ != nullptr) {
    (void)::dlclose(std::exchange(handle_, nullptr));
  }
}

std::string executableDirectory() {
  char path[PATH_MAX];
  // readlink() adds no terminator and cuts silently, so a full buffer counts as failure.
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof path) {
    return {};
  }
  std::string directory(path, static_cast<std::size_t>(length));
  const std::size_t slash = directory.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  // "/usr/bin/tool" gives "/usr/bin", while "/tool" keeps its slash and gives "/".
  directory.resize(slash == 0 ? 1 : slash);
  return directory;
}

} // namespace sorvel
