// The speech decoder of the tools that decode speech only on request: the stream
// layer's core::CreateSpeechDecoder defined here, over the module LoadSpeechModule
// loaded. Linked into those programs as an object of their own (not from an archive),
// so that this definition, and not the G.723.1 binding of mp4core, is the one taken and
// the programs name no libavcodec library.
#include "tools/common/SpeechLoader.h"

#include "core/SpeechDecoder.h"
#include "tools/common/ModuleLoader.h"

namespace {

using NewDecoder = core::SpeechDecoder* (*)();
// Set once by LoadSpeechModule on the main thread before any decoder is made.
NewDecoder g_newDecoder = nullptr;

} // namespace

bool tools::LoadSpeechModule(std::string* error)
{
    if (!g_newDecoder)
        g_newDecoder = reinterpret_cast<NewDecoder>(
            LoadModuleEntry("mp4speech.so", "mp4_speech_decoder_new", "the speech decoder", error));
    return g_newDecoder != nullptr;
}

std::unique_ptr<core::SpeechDecoder> core::CreateSpeechDecoder()
{
    return std::unique_ptr<SpeechDecoder>(g_newDecoder ? g_newDecoder() : nullptr);
}
