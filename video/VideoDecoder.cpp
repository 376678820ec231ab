// The MPEG-4 decoder adapter around xvidcore.
//
// Each I-VOP and P-VOP is parsed twice. First by our own header parser and macroblock
// syntax pass, which decide whether the VOP is decoded at all and where it ends: the
// bytes it takes, and so the frame accounting of the feeder above, never depend on how
// xvidcore treats damaged data (it would conceal errors and read on). Only a VOP that
// passed every check is handed to xvidcore, which parses it again to reconstruct its
// pixels, from a copy that says the same thing in the form xvidcore reads (the edits of
// BitEditList: time increments as wide as the VOL it was given says, fcode fields it
// reads differently, stuffing it would not skip, the macroblock number of a video packet). B-VOPs and not-coded VOPs
// show the reference picture again and never reach xvidcore. In the low-latency live
// mode the completeness check (VopCompleteness) has mostly read a VOP's macroblocks
// already, as its bytes arrived; DecodeScannedVop then takes them as read.
//
// Three bit readers take part. BitReader (BitReader.h) is the bounded one: it defines
// which bits a VOP shows (past the data, its last word again and again, so that no byte
// beyond length + 10 is read) and where a frame abort resumes; the headers are read with
// it. RegisterBits (MacroblockSyntax.cpp) reads the same shown bits for the macroblock
// pass, keeping them in a register for speed. xvidcore's own reader reads the copy,
// which holds exactly the shown bits, so that it sees what ours saw.
//
// A disagreement: xvidcore used another number of bytes than our pass found, gave
// another picture type, or gave planes the conversion cannot take. The VOP is then a
// frame abort (the reference picture delivered, kDecodeRejected), counted in the
// counters; our reference picture is copied out of xvidcore's buffers before they
// change, and P-VOPs are refused until an I-VOP decodes in agreement again.
//
// The pictures are converted straight out of xvidcore's own picture buffers.
#include "video/VideoDecoder.h"

#include <xvid.h>

#include <cstring>
#include <mutex>
#include <new>

#include "video/BitReader.h"
#include "video/BitWriter.h"
#include "video/ConvertPicture.h"
#include "video/HueTable.h"
#include "video/MacroblockSyntax.h"
#include "video/Mpeg4Headers.h"

namespace {

// The one picture size every VOP is decoded at.
constexpr int kWidth = FixedStreamParameters::kWidth;
constexpr int kHeight = FixedStreamParameters::kHeight;
constexpr unsigned kXvidCpuFlags = 0x80000007u; // force; MMX, MMX extensions, SSE
constexpr int kLumaSize = kWidth * kHeight;
constexpr int kChromaSize = kLumaSize / 4;
constexpr int kPictureSize = kLumaSize + 2 * kChromaSize;
// Largest VOP copy: the most bytes the stream feeder hands over in one call, plus room
// for the resync stuffing the copy may add.
constexpr size_t kMaxCopiedVopBytes = size_t(FixedStreamParameters::kMaxVopBytes) + 16;
constexpr size_t kCopyCapacity = kMaxCopiedVopBytes + 2048;
constexpr size_t kCopyPadding = 64; // zero bytes behind every copy for word-wise reads

std::once_flag g_libraryOnce;
int g_libraryResult = 0;

uint32_t LoadBits(const uint8_t* buffer, int64_t bit, int n)
{
    const uint8_t* p = buffer + (bit >> 3);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | p[i];
    return uint32_t((v << (bit & 7)) >> (64 - n));
}

void CopyBits(BitWriter& w, const uint8_t* source, int64_t from, int64_t to)
{
    while (to - from >= 32) {
        w.Put(LoadBits(source, from, 32), 32);
        from += 32;
    }
    if (to > from)
        w.Put(LoadBits(source, from, int(to - from)), int(to - from));
}

// An I-VOP whose every macroblock has luma DC 0 and chroma DC 1024 (levels 0 and 128),
// no AC coefficients: the initial reference picture, luma 0 and neutral chroma.
void WriteBlackIntraVop(BitWriter& w)
{
    w.PutStartCode(start_code::kVop);
    w.Put(kVopI, 2);
    w.Put(0, 1); // modulo_time_base
    w.Put(1, 1); // marker
    w.Put(0, FixedStreamParameters::kTimeIncrementBits);
    w.Put(1, 1); // marker
    w.Put(1, 1); // vop_coded
    w.Put(0, 3); // intra_dc_vlc_thr: DC always in its own code
    w.Put(2, 5); // vop_quant 2: DC scaler 8 for luma and chroma
    for (int mb = 0; mb < FixedStreamParameters::kMacroblocks; ++mb) {
        w.Put(1, 1);      // mcbpc: intra, no chroma coefficients
        w.Put(0, 1);      // ac_pred_flag
        w.Put(0b0011, 4); // cbpy 0
        for (int b = 0; b < 4; ++b) {
            if (mb == 0 && b == 0) {
                w.Put(1, 7);   // dc size 8
                w.Put(127, 8); // differential -128 from the default prediction 128
            } else {
                w.Put(0b011, 3); // dc size 0: the prediction, 0, stays
            }
        }
        w.Put(0b11, 2); // chroma dc size 0: the default 128
        w.Put(0b11, 2);
    }
    w.PutStuffing();
    w.PutStartCode(start_code::kVisualObjectSequenceEnd);
}

// Where a picture's three planes lie; the chroma stride is half the luma stride.
struct PlaneSet {
    const uint8_t* y;
    const uint8_t* u;
    const uint8_t* v;
    int lumaStride;
};

// Packs a picture into `to` with a luma stride of the picture width.
PlaneSet CopyPicture(const PlaneSet& from, uint8_t* to)
{
    uint8_t* y = to;
    uint8_t* u = y + kLumaSize;
    uint8_t* v = u + kChromaSize;
    const int chromaStride = from.lumaStride / 2;
    for (int row = 0; row < kHeight; ++row)
        std::memcpy(y + row * kWidth, from.y + row * from.lumaStride, kWidth);
    for (int row = 0; row < kHeight / 2; ++row) {
        std::memcpy(u + row * (kWidth / 2), from.u + row * chromaStride, kWidth / 2);
        std::memcpy(v + row * (kWidth / 2), from.v + row * chromaStride, kWidth / 2);
    }
    return PlaneSet{y, u, v, kWidth};
}

} // namespace

class VideoDecoder {
public:
    VideoDecoder() = default;
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;
    ~VideoDecoder() { Release(); }

    bool Init();
    // `scanned`: the VOP as the completeness check read it, or null.
    int Decode(DecodeRequest& request, const ScannedVop* scanned);

    VideoDecoderCounters Counters() const { return {m_handedToXvid, m_disagreements, m_passes}; }
    VideoDecoderPlanes Reference() const;
    void InjectDisagreements(int count) { m_injectedDisagreements = count > 0 ? count : 0; }

private:
    void Release();
    bool XvidDecode(const uint8_t* bytes, size_t length, int expectedType, int expectedBytes, PlaneSet& decoded);
    bool DecodeWithXvid(const BitReader& reader, const VopHeader& vop, int64_t endLinear);
    void KeepOwnReference();
    void Deliver(const DecodeRequest& request, const PlaneSet& picture) const;
    int Abort(DecodeRequest& request, const BitReader& reader);

    void* m_xvid = nullptr;
    // The reference picture. Normally the picture xvidcore returned for the last VOP it
    // was handed, in xvidcore's own buffers: with low delay, xvidcore keeps that picture
    // as its forward reference and writes only other buffers (and the edges around it,
    // outside the picture) until it has decoded two more VOPs, and nothing but an I-VOP
    // or P-VOP that passed our checks ever reaches it, so B-VOPs, not-coded VOPs and
    // frame aborts leave it in place.
    PlaneSet m_reference{};
    // Our own copy of the reference, taken when xvidcore read a VOP differently from
    // the syntax pass: its buffers then no longer hold our reference for long.
    uint8_t* m_spare = nullptr;
    uint8_t* m_staging = nullptr; // the VOP as the reader showed it
    uint8_t* m_copy = nullptr;    // the edited copy handed to xvidcore
    BitEdit* m_editStorage = nullptr;
    BitEditList m_edits{nullptr, 0};
    uint32_t m_rememberedTimeResolution = FixedStreamParameters::kTimeResolution;
    // xvidcore's own reference no longer equals ours (it read a VOP differently from
    // the syntax pass); the reference is m_spare, and P-VOPs are refused until an
    // I-VOP has set both again.
    bool m_xvidStale = false;
    int m_injectedDisagreements = 0; // tests: VOPs still to count as read differently
    int64_t m_handedToXvid = 0;
    int64_t m_disagreements = 0;
    int64_t m_passes = 0;
};

int InitVideoDecoderLibrary()
{
    std::call_once(g_libraryOnce, [] {
        xvid_gbl_init_t init;
        std::memset(&init, 0, sizeof init);
        init.version = XVID_VERSION;
        init.cpu_flags = kXvidCpuFlags;
        g_libraryResult = xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
        BuildHueTable();
    });
    return g_libraryResult;
}

void VideoDecoder::Release()
{
    if (m_xvid) {
        xvid_decore(m_xvid, XVID_DEC_DESTROY, nullptr, nullptr);
        m_xvid = nullptr;
    }
    delete[] m_spare;
    delete[] m_staging;
    delete[] m_copy;
    delete[] m_editStorage;
    m_spare = m_staging = m_copy = nullptr;
    m_editStorage = nullptr;
}

bool VideoDecoder::Init()
{
    m_spare = new (std::nothrow) uint8_t[kPictureSize];
    m_staging = new (std::nothrow) uint8_t[kCopyCapacity + kCopyPadding];
    m_copy = new (std::nothrow) uint8_t[kCopyCapacity + kCopyPadding];
    m_editStorage = new (std::nothrow) BitEdit[kMaxBitEdits];
    if (!m_spare || !m_staging || !m_copy || !m_editStorage)
        return false;
    m_edits = BitEditList(m_editStorage, kMaxBitEdits);

    // Without an initialised library xvidcore would run with no routines selected.
    if (InitVideoDecoderLibrary() < 0)
        return false;
    xvid_dec_create_t create;
    std::memset(&create, 0, sizeof create);
    create.version = XVID_VERSION;
    create.width = kWidth;
    create.height = kHeight;
    if (xvid_decore(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle)
        return false;
    m_xvid = create.handle;

    // xvidcore learns the fixed parameters from our VOL header, then decodes the black
    // I-VOP, so that its reference and ours start equal (and a P-VOP may come first).
    BitWriter w(m_copy, kCopyCapacity);
    WriteFixedVolHeader(w);
    w.PutStartCode(start_code::kVisualObjectSequenceEnd);
    const size_t volBytes = w.ByteCount();
    std::memset(m_copy + volBytes, 0, kCopyPadding);
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = XVID_VERSION;
    frame.bitstream = m_copy;
    frame.length = int(volBytes);
    frame.output.csp = XVID_CSP_NULL;
    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = XVID_VERSION;
    if (xvid_decore(m_xvid, XVID_DEC_DECODE, &frame, &stats) < 0 || stats.type != XVID_TYPE_VOL)
        return false;

    BitWriter black(m_copy, kCopyCapacity);
    WriteBlackIntraVop(black);
    const size_t blackBytes = black.ByteCount() - 4; // the VOP without the end code
    std::memset(m_copy + black.ByteCount(), 0, kCopyPadding);
    return XvidDecode(m_copy, black.ByteCount(), XVID_TYPE_IVOP, int(blackBytes), m_reference);
}

bool VideoDecoder::XvidDecode(const uint8_t* bytes, size_t length, int expectedType, int expectedBytes,
                              PlaneSet& decoded)
{
    xvid_dec_frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.version = XVID_VERSION;
    frame.bitstream = const_cast<uint8_t*>(bytes);
    frame.length = int(length);
    // xvidcore hands back its own planes. It gives any output only when plane 0 is set
    // and its stride is at least the width; for this format it then just replaces the
    // pointers and strides with its own, so the spare picture is never written.
    frame.output.csp = XVID_CSP_INTERNAL;
    frame.output.plane[0] = m_spare;
    frame.output.stride[0] = kWidth;
    xvid_dec_stats_t stats;
    std::memset(&stats, 0, sizeof stats);
    stats.version = XVID_VERSION;
    ++m_handedToXvid;
    const int used = xvid_decore(m_xvid, XVID_DEC_DECODE, &frame, &stats);
    const auto* y = static_cast<const uint8_t*>(frame.output.plane[0]);
    const auto* u = static_cast<const uint8_t*>(frame.output.plane[1]);
    const auto* v = static_cast<const uint8_t*>(frame.output.plane[2]);
    const int lumaStride = frame.output.stride[0];
    // The conversion takes half the luma stride for both chroma planes.
    const bool usable = y && u && v && lumaStride >= kWidth && frame.output.stride[1] == lumaStride / 2 &&
                        frame.output.stride[2] == lumaStride / 2;
    bool agreed = used == expectedBytes && stats.type == expectedType && usable;
    if (m_injectedDisagreements > 0) {
        --m_injectedDisagreements;
        agreed = false;
    }
    if (agreed)
        decoded = PlaneSet{y, u, v, lumaStride};
    return agreed;
}

bool VideoDecoder::DecodeWithXvid(const BitReader& reader, const VopHeader& vop, int64_t endLinear)
{
    const int64_t startByte = vop.startLinear / 8;
    const int64_t endByte = (endLinear + 7) / 8;
    const int64_t bytes = endByte - startByte;
    if (bytes <= 0 || size_t(bytes) > kMaxCopiedVopBytes)
        return false;

    // The VOP as the reader showed it (past the fetched words: the repeated last word).
    uint8_t* shown = m_edits.Count() ? m_staging : m_copy;
    const int64_t wanted = bytes + 8;
    int64_t direct = reader.FetchedBytes() - startByte;
    if (direct < 0)
        direct = 0;
    if (direct > wanted)
        direct = wanted;
    std::memcpy(shown, reader.Data() + startByte, size_t(direct));
    for (int64_t i = direct; i < wanted; ++i)
        shown[i] = reader.ShownByte(startByte + i);

    int64_t copyEndBit = endLinear - startByte * 8;
    size_t copyBytes = size_t(bytes);
    if (m_edits.Count()) {
        BitWriter w(m_copy, kCopyCapacity);
        int64_t cursor = 0;
        for (int i = 0; i < m_edits.Count(); ++i) {
            const BitEdit& e = m_edits[i];
            const int64_t at = e.at - startByte * 8;
            CopyBits(w, m_staging, cursor, at);
            if (e.realign) {
                const int n = int(8 - (w.BitPosition() & 7));
                w.Put((1u << (n - 1)) - 1, n);
            } else {
                w.Put(e.value, e.length);
            }
            cursor = at + e.removed;
        }
        CopyBits(w, m_staging, cursor, copyEndBit);
        copyEndBit = w.BitPosition();
        w.PutStuffing();
        if (w.Overflowed())
            return false;
        copyBytes = w.ByteCount();
    }
    // An end code after the VOP so that xvidcore finds nothing more to read.
    static constexpr uint8_t kEnd[4] = {0x00, 0x00, 0x01, 0xB1};
    std::memcpy(m_copy + copyBytes, kEnd, sizeof kEnd);
    std::memset(m_copy + copyBytes + 4, 0, kCopyPadding);

    const int expectedType = vop.codingType == kVopI ? XVID_TYPE_IVOP : XVID_TYPE_PVOP;
    const int expectedBytes = int((copyEndBit + 7) / 8);
    PlaneSet decoded{};
    if (!XvidDecode(m_copy, copyBytes + sizeof kEnd, expectedType, expectedBytes, decoded)) {
        ++m_disagreements;
        KeepOwnReference();
        return false;
    }
    // Only an I-VOP gets here while xvidcore's reference is not ours.
    m_reference = decoded;
    m_xvidStale = false;
    return true;
}

void VideoDecoder::KeepOwnReference()
{
    if (m_xvidStale)
        return; // the reference is our copy already
    // xvidcore has just made what it decoded its reference and moved ours one place
    // on; copied now, before xvidcore is handed another VOP, it is still intact.
    m_reference = CopyPicture(m_reference, m_spare);
    m_xvidStale = true;
}

VideoDecoderPlanes VideoDecoder::Reference() const
{
    // In xvidcore's buffers, it is packed into the spare picture, not in use then.
    const PlaneSet packed = m_xvidStale ? m_reference : CopyPicture(m_reference, m_spare);
    return {packed.y, packed.u, packed.v};
}

void VideoDecoder::Deliver(const DecodeRequest& request, const PlaneSet& picture) const
{
    if (!request.image)
        return;
    const PlanarPicture planes{picture.y, picture.u, picture.v};
    ConvertPicture(planes, kWidth, kHeight, picture.lumaStride, request.image, request.stride,
                   uint32_t(request.colorSpace), request.brightness, request.saturation, request.hue, request.contrast);
}

int VideoDecoder::Abort(DecodeRequest& request, const BitReader& reader)
{
    Deliver(request, m_reference);
    request.length = int32_t(reader.Position() / 8 + 10);
    return kDecodeRejected;
}

namespace {

// Whether the VOP whose header the reader has just passed is the one the completeness
// check read: its macroblocks then begin at the same bit from its start code, in the
// same state, and read the same.
bool IsScannedVop(const BitReader& reader, int64_t length, const VopHeader& vop, const ScannedVop& scanned)
{
    return vop.startLinear / 8 + scanned.vopBytes <= length && vop.codingType == scanned.codingType &&
           vop.quant == scanned.quant && vop.intraDcVlcThr == scanned.intraDcVlcThr &&
           vop.fcodeForward == scanned.fcodeForward && vop.timeIncrementBits == scanned.timeIncrementBits &&
           reader.LinearPosition() - vop.startLinear == scanned.macroblocksFrom &&
           scanned.macroblocksTo > scanned.macroblocksFrom && scanned.editCount >= 0 &&
           scanned.editCount <= VopCompleteness::kScannedEdits && (scanned.editCount == 0 || scanned.edits);
}

} // namespace

int VideoDecoder::Decode(DecodeRequest& request, const ScannedVop* scanned)
{
    if (!request.bitstream) {
        // Nothing to read at all: a frame abort before the first byte.
        Deliver(request, m_reference);
        request.length = 10;
        return kDecodeRejected;
    }
    BitReader reader(request.bitstream, request.length);
    VopHeader vop;
    if (!SearchHeaders(reader, request.length, m_rememberedTimeResolution, vop))
        return Abort(request, reader);
    request.codingType = vop.codingType;
    switch (vop.codingType) {
    case kVopI:
    case kVopP: {
        if (vop.codingType == kVopP && m_xvidStale)
            return Abort(request, reader);
        m_edits.Clear();
        // xvidcore reads the time increment as its VOL says: 16 bits.
        if (vop.timeIncrementBits != FixedStreamParameters::kTimeIncrementBits)
            m_edits.Replace(vop.timeIncrementLinear, uint32_t(vop.timeIncrementBits), vop.timeIncrement,
                            FixedStreamParameters::kTimeIncrementBits);
        if (vop.codingType == kVopP && vop.fcodeForward == 0)
            m_edits.Replace(vop.fcodeLinear, 3, 1, 3);
        if (scanned && IsScannedVop(reader, request.length, vop, *scanned)) {
            // Read already: the reader goes where the check ended, with its edits.
            for (int i = 0; i < scanned->editCount; ++i) {
                BitEdit edit = scanned->edits[i];
                edit.at += vop.startLinear;
                m_edits.Append(edit);
            }
            reader.Skip(int(vop.startLinear + scanned->macroblocksTo - reader.LinearPosition()));
        } else {
            ++m_passes;
            if (!ParseVopMacroblocks(reader, vop, m_edits))
                return Abort(request, reader);
        }
        if (vop.codingType == kVopI && !IntraVopEndCheck(reader))
            return Abort(request, reader);
        if (!DecodeWithXvid(reader, vop, reader.LinearPosition()))
            return Abort(request, reader);
        break;
    }
    case kVopB:
    case kVopNotCoded:
        break; // the reference picture is shown again; no further bit is read
    default:
        return Abort(request, reader); // S-VOP
    }
    request.length = int32_t(reader.Position() / 8);
    Deliver(request, m_reference);
    return kDecodeDone;
}

int VideoDecoderCall(VideoDecoder* handle, int operation, void* param)
{
    switch (operation) {
    case kVideoDecoderCreate: {
        auto* create = static_cast<VideoDecoderCreate*>(param);
        if (!create)
            return -1;
        create->handle = nullptr;
        VideoDecoder* decoder = new (std::nothrow) VideoDecoder;
        if (!decoder)
            return kCreateOutOfMemory;
        if (!decoder->Init()) {
            delete decoder;
            return kCreateOutOfMemory;
        }
        create->handle = decoder;
        return kCreateDone;
    }
    case kVideoDecoderDecode:
        if (!handle || !param)
            return -1;
        return handle->Decode(*static_cast<DecodeRequest*>(param), nullptr);
    case kVideoDecoderDestroy:
        delete handle;
        return 0;
    default:
        return -1;
    }
}

int DecodeScannedVop(VideoDecoder* decoder, DecodeRequest& request, const ScannedVop& scanned)
{
    return decoder ? decoder->Decode(request, &scanned) : -1;
}

VideoDecoderCounters GetVideoDecoderCounters(const VideoDecoder* decoder)
{
    return decoder ? decoder->Counters() : VideoDecoderCounters{0, 0, 0};
}

VideoDecoderPlanes GetVideoDecoderReference(const VideoDecoder* decoder)
{
    return decoder ? decoder->Reference() : VideoDecoderPlanes{nullptr, nullptr, nullptr};
}

void InjectVideoDecoderDisagreements(VideoDecoder* decoder, int count)
{
    if (decoder)
        decoder->InjectDisagreements(count);
}
