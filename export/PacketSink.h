// Where the encoders hand their packets: the container, track by track.
#pragma once

struct AVPacket;

namespace clip {

class PacketSink {
public:
    virtual ~PacketSink() = default;
    // A packet of track 0 (video, times in ms) or 1 (speech, times in samples). False
    // stops the export (a write failed).
    virtual bool OnPacket(AVPacket* packet, int track) = 0;
};

} // namespace clip
