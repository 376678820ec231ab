// The entry of mp4speechencoder.so: the libavcodec G.723.1 encoder as a module of its
// own, which mkstream loads only when it encodes speech (tools/mkstream).
#include "tools/streamgen/SpeechEncoder.h"

#include <new>

// A new encoder, not yet open; null when memory could not give one. The caller deletes
// it through its virtual destructor.
extern "C" __attribute__((visibility("default"))) streamgen::SpeechFrameEncoder* mp4_speech_encoder_new()
{
    return new (std::nothrow) streamgen::SpeechEncoder;
}
