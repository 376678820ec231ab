// Modules of the build loaded from beside the program (see ModuleLoader.h).
#include "tools/common/ModuleLoader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {

// The program's folder, from the file the kernel started it from.
bool ProgramFolder(std::string* folder)
{
    char self[PATH_MAX];
    // The call writes no terminating zero, so n is the only record of the length and the string
    // below is built from it.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    folder->assign(self, static_cast<size_t>(n));
    const size_t slash = folder->rfind('/');
    if (slash == std::string::npos)
        return false;
    // Drops the slash as well: /opt/x/bin/prog leaves /opt/x/bin, and "/../lib/" added by the
    // caller then reaches /opt/x/lib.
    folder->resize(slash);
    return true;
}

} // namespace

void* tools::LoadModuleEntry(const char* module, const char* entry, const char* what, std::string* error)
{
    std::string path;
    if (!ProgramFolder(&path)) {
        *error = std::string("cannot find the program's own folder to load ") + module;
        return nullptr;
    }
    path += std::string("/../lib/") + module;
    // RTLD_NOW makes a missing symbol fail here, where the reason can be reported, instead of at a
    // later call. RTLD_LOCAL keeps the module's symbols out of the lookups of others.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // Read once into a variable, because dlerror forgets the message after returning it.
        const char* why = ::dlerror();
        *error = std::string("cannot load ") + what + " " + path + (why ? std::string(": ") + why : std::string());
        return nullptr;
    }
    void* function = ::dlsym(handle, entry);
    if (!function) {
        *error = std::string("cannot load ") + what + " " + path + ": it has no " + entry;
        ::dlclose(handle);
        return nullptr;
    }
    // The handle is not closed on success: the returned pointer is valid only while the module
    // stays loaded.
    return function;
}
