// The MPEG-4 decoder adapter: one entry point with the operations Create, Decode and
// Destroy, the per-call DecodeRequest, and the decoder-library initialisation.
#pragma once

#include <cstdint>

#include "video/VopCompleteness.h"

// The per-call record of Decode, fields in their fixed order.
struct DecodeRequest {
    const uint8_t* bitstream; // first stream byte; 11 readable bytes must follow the data
    int32_t length;           // in: bytes available; out: bytes used
    void* image;              // output picture; null means no output
    int32_t stride;           // output row length in pixels (planar formats: bytes)
    int32_t colorSpace;       // output format code (ConvertPicture's codes)
    int32_t brightness;
    int32_t saturation;
    int32_t hue;
    int32_t contrast;
    int32_t codingType; // out: 0 I, 1 P, 2 B, 4 not coded; only with result 0
};

// The record of Create: the picture size in, the handle out.
struct VideoDecoderCreate {
    int32_t width;
    int32_t height;
    class VideoDecoder* handle;
};

// Operation codes of the entry point.
enum VideoDecoderOperation : int {
    kVideoDecoderDecode = 0,
    kVideoDecoderCreate = 1,
    kVideoDecoderDestroy = 2,
};

// Results.
inline constexpr int kDecodeDone = 0;     // a picture was produced
inline constexpr int kDecodeRejected = 3; // frame abort: the last good picture was delivered
inline constexpr int kCreateDone = 0;
inline constexpr int kCreateOutOfMemory = 1;

// The one entry point:
// - kVideoDecoderCreate: `param` is a VideoDecoderCreate; `handle` is not used. Result 0
//   with param->handle set, or 1 (no usable handle) when memory or the decoder library
//   fail. Every decoder decodes 352 x 288, whatever size is asked for.
// - kVideoDecoderDecode: `param` is a DecodeRequest. Result 0 or 3.
// - kVideoDecoderDestroy: result 0; a null handle is allowed.
// Any other operation code returns -1 and changes nothing; so do a null `param` for
// Create or Decode and a null handle for Decode.
// One decoder's calls must not overlap; different decoders may run on different threads.
int VideoDecoderCall(class VideoDecoder* handle, int operation, void* param);

// Decode (as kVideoDecoderDecode) of bytes whose VOP the completeness check found whole
// and read (VopCompleteness::Scanned): when the first VOP of the bytes is the one that
// `scanned` describes (the same header fields, its macroblocks as far from its start
// code), its macroblocks are taken as read where the check found them to end instead
// of being read a second time. Any other VOP is decoded as by kVideoDecoderDecode.
// Results as there; -1 for a null decoder.
int DecodeScannedVop(class VideoDecoder* decoder, DecodeRequest& request, const ScannedVop& scanned);

// Decoder-library initialisation: selects xvidcore's routines with the processor-feature
// flags 0x80000007 (forced MMX, MMX extensions and SSE) and builds the conversion's hue
// table. Call it before every Create; the work is done once per process, so a later call
// never disturbs a decoder that is decoding on another thread. Returns xvidcore's result
// of that one initialisation (0 on success).
int InitVideoDecoderLibrary();

// Counters a test can read to check the decoder against xvidcore.
struct VideoDecoderCounters {
    int64_t handedToXvid;  // VOPs given to xvidcore
    int64_t disagreements; // VOPs xvidcore read differently from the syntax pass
    int64_t passes;        // VOPs whose macroblocks the syntax pass read
};
VideoDecoderCounters GetVideoDecoderCounters(const class VideoDecoder* decoder);

// The reference picture (the picture a frame abort delivers), 4:2:0 planes of
// 352 x 288 with a luma stride of 352. For tests. While the picture lies in xvidcore's
// own buffers it is copied into the decoder's spare picture first, so the planes stay
// valid only until the next call on the decoder.
struct VideoDecoderPlanes {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
};
VideoDecoderPlanes GetVideoDecoderReference(const class VideoDecoder* decoder);

// For tests: the next `count` VOPs handed to xvidcore count as read differently from
// the syntax pass, whatever xvidcore answers, so that the way back from such a
// disagreement can be exercised.
void InjectVideoDecoderDisagreements(class VideoDecoder* decoder, int count);
