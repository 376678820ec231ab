// The stream writer's speech encoder where the program gives none of its own: the
// libavcodec one, linked in. In a file of its own so that a program that defines
// CreateSpeechEncoder (tools/mkstream/SpeechEncoderLoader.cpp) takes neither.
#include "tools/streamgen/SpeechEncoder.h"

#include <new>

std::unique_ptr<streamgen::SpeechFrameEncoder> streamgen::CreateSpeechEncoder()
{
    return std::unique_ptr<SpeechFrameEncoder>(new (std::nothrow) SpeechEncoder);
}
