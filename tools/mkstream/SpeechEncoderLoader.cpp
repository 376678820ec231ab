// The stream writer's streamgen::CreateSpeechEncoder for mkstream, over the module
// LoadSpeechEncoderModule loaded. A source of the program itself, so that this
// definition, and not the libavcodec one of the streamgen library, is taken and the
// program names no libavcodec library.
#include "tools/mkstream/SpeechEncoderLoader.h"

#include "tools/common/ModuleLoader.h"
#include "tools/streamgen/SpeechFrameEncoder.h"

namespace {

using NewEncoder = streamgen::SpeechFrameEncoder* (*)();
// Set once by LoadSpeechEncoderModule on the main thread before any encoder is made.
NewEncoder g_newEncoder = nullptr;

} // namespace

bool mkstream::LoadSpeechEncoderModule(std::string* error)
{
    if (!g_newEncoder)
        g_newEncoder = reinterpret_cast<NewEncoder>(
            tools::LoadModuleEntry("mp4speechencoder.so", "mp4_speech_encoder_new", "the speech encoder", error));
    return g_newEncoder != nullptr;
}

std::unique_ptr<streamgen::SpeechFrameEncoder> streamgen::CreateSpeechEncoder()
{
    return std::unique_ptr<SpeechFrameEncoder>(g_newEncoder ? g_newEncoder() : nullptr);
}
