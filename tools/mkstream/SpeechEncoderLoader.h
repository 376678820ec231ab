// mkstream's speech encoder, loaded from mp4speechencoder.so beside the program only
// when speech is to be encoded, so that a run without it (--no-audio, --audio-g723)
// never starts libavcodec and the libraries it needs.
#pragma once

#include <string>

namespace mkstream {

// Loads the module (../lib/mp4speechencoder.so from the program's own folder), once,
// before any output is made: the libraries it brings start here, as they would before
// main had the program been linked with them. False with the reason in *error.
bool LoadSpeechEncoderModule(std::string* error);

} // namespace mkstream
