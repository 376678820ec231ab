// The speech decoder of mp4decode and mp4demux, loaded from mp4speech.so beside the
// program only when speech is to be decoded, so that a run that only counts it never
// starts libavcodec and the libraries it needs.
#pragma once

#include <string>

namespace tools {

// Loads the module (../lib/mp4speech.so from the program's own folder), once. Called
// before any output is made: the libraries it brings start here, as they would before
// main had the program been linked with them. False with the reason in *error when the
// module cannot be loaded; the stream decoder then has no speech decoder.
bool LoadSpeechModule(std::string* error);

} // namespace tools
