// MPEG-4 Visual Simple Profile encoding of 352 x 288 pictures with xvidcore.
#pragma once

#include "tools/streamgen/TestPattern.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace streamgen {

struct VideoSettings {
    int gop = 25;  // I-VOP interval in pictures
    int quant = 4; // fixed quantiser 1..31, used when kbps is 0
    int kbps = 0;  // target bit rate; 0 means fixed quantiser
    // Picture period fincr / fbase seconds. 65526 / 2621 cannot be reduced, so the VOL's
    // vop_time_increment_resolution needs all 16 bits (25.0004 pictures per second).
    int fbase = 65526;
    int fincr = 2621;
    // A variable rate instead (fixed_vop_rate 0): picture n lasts durations[n] / 25 s
    // (xvidcore counts a variable rate in 25ths of a second, whatever fbase says), fincr
    // / 25 s past the list's end; the VOP times then show a stall as a real camera's do.
    std::vector<int> durations;
};

enum VideoEncoderResult { kVideoOk = 0, kVideoBadSettings = 1, kVideoEncoderFailed = 2 };

class VideoEncoder {
public:
    // Room for the largest VOP: well above an uncompressed 4:2:0 picture.
    static constexpr size_t kMaxVopBytes = 352 * 288 * 4;

    VideoEncoder() = default;
    ~VideoEncoder() { Close(); }
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    int Open(const VideoSettings& settings);
    // Encodes the next picture. The VOP (after VOS, VO and VOL headers for every I-VOP)
    // stays valid until the next call.
    int Encode(const PlanarPicture& picture, const uint8_t** data, size_t* size, bool* intra);
    void Close(); // safe twice and after a failed Open

private:
    void* m_handle = nullptr;
    VideoSettings m_settings;
    uint32_t m_frame = 0;
    std::vector<uint8_t> m_output;
};

} // namespace streamgen
