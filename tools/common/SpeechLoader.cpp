// The speech decoder of the tools that decode speech only on request: the stream
// layer's core::CreateSpeechDecoder defined here, over the module LoadSpeechModule
// loaded. Linked into those programs as an object of their own (not from an archive),
// so that this definition, and not the G.723.1 binding of mp4core, is the one taken and
// the programs name no libavcodec library.
#include "tools/common/SpeechLoader.h"

#include "core/SpeechDecoder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>

namespace {

using NewDecoder = core::SpeechDecoder* (*)();
// Set once by LoadSpeechModule on the main thread before any decoder is made.
NewDecoder g_newDecoder = nullptr;

// The module's path: the program's folder's ../lib (build/bin and build/lib).
bool ModulePath(std::string* path)
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    std::string dir(self, static_cast<size_t>(n));
    const size_t slash = dir.rfind('/');
    if (slash == std::string::npos)
        return false;
    dir.resize(slash);
    *path = dir + "/../lib/mp4speech.so";
    return true;
}

} // namespace

bool tools::LoadSpeechModule(std::string* error)
{
    if (g_newDecoder)
        return true;
    std::string path;
    if (!ModulePath(&path)) {
        *error = "cannot find the program's own folder for mp4speech.so";
        return false;
    }
    // Kept loaded for the rest of the run: decoders made from it live until exit.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        *error = "cannot load the speech decoder " + path + (why ? std::string(": ") + why : std::string());
        return false;
    }
    auto entry = reinterpret_cast<NewDecoder>(::dlsym(module, "mp4_speech_decoder_new"));
    if (!entry) {
        *error = path + " has no speech decoder";
        ::dlclose(module);
        return false;
    }
    g_newDecoder = entry;
    return true;
}

std::unique_ptr<core::SpeechDecoder> core::CreateSpeechDecoder()
{
    return std::unique_ptr<SpeechDecoder>(g_newDecoder ? g_newDecoder() : nullptr);
}
