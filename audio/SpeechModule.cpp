// The entry of mp4speech.so: the G.723.1 binding as a module of its own, for programs
// that load libavcodec only when they decode speech (tools/common/SpeechLoader.cpp).
#include "audio/G7231Decoder.h"

// A new decoder, not yet open; null when memory could not give one. The caller
// deletes it through its virtual destructor.
extern "C" __attribute__((visibility("default"))) core::SpeechDecoder* mp4_speech_decoder_new()
{
    return core::CreateSpeechDecoder().release();
}
