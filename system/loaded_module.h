// Code loaded while the program runs: a shared module of the program's own
// (filpac's mount, which is kept apart so that only the commands that need
// its libraries load them), opened by its path, and the directory of the
// running executable, which such a module is found from.
//
// Linux only: nothing on Windows loads a module (system/posix/ implements
// it, and the Windows build does not build what uses it).
#pragma once

#include <string>
#include <utility>

namespace sorvel {

// One module loaded into the process, with every symbol it uses bound at
// once, so that a module that cannot run fails here and not half-way.
// Its code stays mapped for the rest of the process's life, also once the
// handle is gone: what it returns may outlive the handle (an exception in
// flight, whose type and destructor are the module's; threads it started).
class LoadedModule {
public:
  LoadedModule() noexcept = default;
  LoadedModule(LoadedModule&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  LoadedModule& operator=(LoadedModule&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  ~LoadedModule() { reset(); }

  // Loads the module at `path`. When it cannot be loaded the result holds
  // none, and either `missing` is the error code for reaching the file
  // (ENOENT: nothing is there) or, for a file that is there, `reason` has
  // the loader's words for why (which may name the path, or a library the
  // module needs).
  static LoadedModule load(const std::string& path, int& missing, std::string& reason);

  bool loaded() const noexcept { return handle_ != nullptr; }

  // The address of the object or function the module exports as `name`,
  // or nullptr when it exports none by that name.
  void* find(const char* name) const noexcept;

private:
  explicit LoadedModule(void* handle) noexcept : handle_(handle) {}
  void reset() noexcept;

  void* handle_ = nullptr;
};

// The directory that holds the running program's executable, with links
// resolved (as the system records the file it started); empty when the
// system does not say.
std::string executableDirectory();

} // namespace sorvel
