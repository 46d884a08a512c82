/*
 * Loads GTK 3 on the first call to Gtk and hands out one shared table of its function pointers.
 */
#include <dlfcn.h>

#include <mutex>

#include "setup/gtk_api.h"

namespace quorvane::setup {

const GtkApi* Gtk() {
  static std::once_flag once;
  static GtkApi api;
  static bool loaded = false;
  std::call_once(once, [] {
    // The library stays loaded for the life of the process.
    void* lib = ::dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_GLOBAL);
    if (!lib) return;
    // One missing symbol rejects the whole table, so callers never meet a null pointer in it.
    bool all = true;
#define QUORVANE_GTK_LOAD(name)                                         \
  api.name = reinterpret_cast<decltype(api.name)>(::dlsym(lib, #name)); \
  all = all && api.name != nullptr;
    QUORVANE_GTK_FUNCTIONS(QUORVANE_GTK_LOAD)
#undef QUORVANE_GTK_LOAD
    loaded = all;
  });
  return loaded ? &api : nullptr;
}

}  // namespace quorvane::setup
