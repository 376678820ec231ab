// What an exported clip holds, read back with libavformat and libavcodec (FFmpeg's own
// H.264, MPEG-4 and AAC decoders, not ours): each picture's time, the frame stamp it
// shows, the packets' bytes, the speech's length and loudness, the metadata.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace exporttest {

struct ClipPicture {
    int64_t ms = 0;       // presentation time in the clip
    int64_t stamp = -1;   // the frame number its stamp shows; -1 when unreadable
    uint8_t meanLuma = 0; // of the picture's bottom-left corner (where a time stamp goes)
};

struct ClipContents {
    std::string error; // empty when the clip could be read through
    std::string format, videoCodec, audioCodec;
    int width = 0, height = 0;
    std::vector<ClipPicture> pictures;           // in presentation order
    std::vector<std::vector<uint8_t>> packets;   // video packets in file order
    std::vector<std::string> chapters;           // titles
    std::map<std::string, std::string> metadata; // the file's tags
    int64_t speechSamples = 0;
    double speechRms = 0;                     // over all samples, full scale 1
    int64_t moovOffset = -1, mdatOffset = -1; // MP4 boxes at the top level
};

// Reads the whole clip; with `decode` false only the packets and the metadata.
ClipContents ProbeClip(const std::string& path, bool decode = true);

} // namespace exporttest
