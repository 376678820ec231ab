// Loading a module of the build (build/lib, ../lib from the program's own folder) at a
// program's start, for code whose libraries a run needs only for some of its options.
#pragma once

#include <string>

namespace tools {

// Loads ../lib/`module` beside the program and returns its function `entry`, the module
// kept loaded until exit. Null with the reason in *error ("cannot load `what` PATH: ...")
// when the module cannot be loaded or has no such function.
void* LoadModuleEntry(const char* module, const char* entry, const char* what, std::string* error);

} // namespace tools
