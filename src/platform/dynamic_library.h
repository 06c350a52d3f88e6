#pragma once
// A shared library loaded by UTF-8 path and its symbols looked up by name.

namespace morbex {

class DynamicLibrary {
 public:
  DynamicLibrary() = default;
  // Unloads the library unless it was released.
  ~DynamicLibrary();
  DynamicLibrary(DynamicLibrary&& other) noexcept;
  DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // [one owner] Loads the library at path (a plain name searches the system's library path),
  // unloading any library held before. Returns false when it cannot be loaded.
  bool open(const char* path);
  // [one owner] Unloads the library; symbols looked up before become invalid.
  void close();
  // [one owner] Keeps the library loaded for the life of the process and forgets it here.
  void release();

  bool isOpen() const { return handle_ != nullptr; }
  // [any thread] The symbol's address, or null when the library is not open or lacks it.
  void* symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace morbex
