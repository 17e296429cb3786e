// Libraries opened on first use with dlopen, so that the roles which never
// need one (the window-less host, say) do not map it and what it brings.
// Each is asked for by its own soname: the dynamic linker finds it where it
// finds every other library, never through a path from outside.
#pragma once

#include <dlfcn.h>

namespace core {

// Sets `out` to the entry point `name` of `lib`; false when it is missing.
template <class F>
bool look_up(void* lib, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(lib, name));
    return out != nullptr;
}

// Opens `soname` and lets `bind(lib, table)` fill a table of its entry
// points. Null, with the library closed again, when the library or any entry
// point is missing. A table that was filled stays, with its library open,
// for the rest of the process: call this once, from a function-local static.
template <class Table, class Bind>
const Table* load_library(const char* soname, Bind bind) {
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) return nullptr;
    auto* table = new Table();
    if (!bind(lib, *table)) {
        delete table;
        dlclose(lib);
        return nullptr;
    }
    return table;
}

}  // namespace core
