// Stream making, feeding and the FFmpeg reference decode for the decoder tests.
#include "StreamFixtures.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "video/VideoDecoder.h"

namespace decoder_test {
namespace {

// Building the path, creating the directory and registering its removal run once, on the first
// call, because they sit in the initialiser of a function-local static. The process id in the name
// keeps test processes running side by side out of each other's files.
std::filesystem::path StreamDirectory()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("mp4player-decoder-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        // std::atexit takes a plain function pointer, so the lambda cannot capture d and builds
        // the same path again. The error_code overload stops a failed removal from throwing during
        // exit.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(
                std::filesystem::temp_directory_path() / ("mp4player-decoder-" + std::to_string(getpid())), ec);
        });
        return d;
    }();
    return dir;
}

} // namespace

// The shell answers 0 when it found the tool and the tool ran cleanly. The static keeps that
// answer, so one process is started however many tests ask.
bool HaveFfmpeg()
{
    static const bool have = std::system("ffmpeg -hide_banner -loglevel quiet -version >/dev/null 2>&1") == 0;
    return have;
}

// The name alone is the cache key: a second call with the same name and other arguments gets the
// first call's bytes, so different arguments need different names. The arguments reach the shell
// unquoted, which lets one string carry several options.
std::vector<uint8_t> MakeStream(const std::string& name, const std::string& arguments)
{
    const auto file = StreamDirectory() / (name + ".m4v");
    if (!std::filesystem::exists(file)) {
        const std::string command = "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " -f m4v '" +
                                    file.string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<size_t> VopOffsets(const std::vector<uint8_t>& s)
{
    std::vector<size_t> offsets;
    // Testing i + 3 against the size, rather than i against size - 3, keeps the unsigned
    // arithmetic from wrapping on streams under three bytes. The offsets come out ascending, which
    // the binary search in DecodeStream depends on.
    for (size_t i = 0; i + 3 < s.size(); ++i) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && s[i + 3] == 0xB6)
            offsets.push_back(i);
    }
    return offsets;
}

std::map<int, Picture> ReferenceDecode(const std::vector<uint8_t>& stream)
{
    std::map<int, Picture> pictures;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Both settings must be in place before avcodec_open2, where the codec sets itself up from
    // them.
    ctx->idct_algo = FF_IDCT_XVID;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return pictures;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            Picture p(kPictureBytes);
            // Rows are copied singly because FFmpeg's linesize may be larger than the picture
            // width.
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(&p[size_t(y) * kWidth], frame->data[0] + y * frame->linesize[0], kWidth);
            for (int plane = 1; plane <= 2; ++plane) {
                // With 352 x 288 luma bytes the second plane starts at 101376 and the third at
                // 126720, for 152064 in all.
                uint8_t* dst = &p[kWidth * kHeight + (plane - 1) * (kWidth * kHeight / 4)];
                for (int y = 0; y < kHeight / 2; ++y)
                    std::memcpy(dst + y * (kWidth / 2), frame->data[plane] + y * frame->linesize[plane], kWidth / 2);
            }
            // The pts is the VOP index given to the packet below, so a picture that comes out some
            // packets later is still filed under its own VOP.
            pictures[int(frame->pts)] = std::move(p);
        }
    };
    // One packet per VOP, the headers in front of a VOP going with it.
    const std::vector<size_t> vops = VopOffsets(stream);
    // With VOPs at 30 and 500 and a VOL at 470, the first packet is bytes 0 to 470 and the second
    // starts at 470. The search for begin and the search for end must agree on that cut, or header
    // bytes would be lost or sent twice.
    for (size_t k = 0; k < vops.size(); ++k) {
        size_t begin = k == 0 ? 0 : vops[k];
        if (k > 0) {
            // Headers (VOL, GOV, user data) right before this VOP belong to it: find the
            // first start code after the previous VOP's start that is not inside its data.
            for (size_t i = vops[k - 1] + 4; i + 3 < vops[k]; ++i) {
                if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1 && stream[i + 3] != 0xB6) {
                    begin = i;
                    break;
                }
            }
        }
        size_t end = k + 1 < vops.size() ? vops[k + 1] : stream.size();
        if (k + 1 < vops.size()) {
            for (size_t i = vops[k] + 4; i + 3 < vops[k + 1]; ++i) {
                if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
                    end = i;
                    break;
                }
            }
        }
        // av_new_packet also allocates the padding FFmpeg's bitstream readers need behind the
        // data, which a pointer into the stream would not promise.
        av_new_packet(packet, int(end - begin));
        std::memcpy(packet->data, stream.data() + begin, end - begin);
        packet->pts = int64_t(k);
        avcodec_send_packet(ctx, packet);
        av_packet_unref(packet);
        drain();
    }
    // A null packet switches the decoder to flushing, so the last drain collects pictures it was
    // still holding back.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return pictures;
}

double Psnr(const Picture& a, const Picture& b)
{
    // Zero lies below any threshold a test sets, so a missing or wrongly sized picture fails the
    // comparison.
    if (a.size() != b.size() || a.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    // Equal pictures would otherwise divide by zero. For scale, a difference of 1 in every byte
    // gives an MSE of 1 and about 48.1 dB.
    if (sum == 0)
        return 999;
    const double mse = sum / double(a.size());
    return 10 * std::log10(255.0 * 255.0 / mse);
}

std::vector<DecodedVop> DecodeStream(const std::vector<uint8_t>& stream, bool headersApart, int64_t* disagreements)
{
    std::vector<DecodedVop> out;
    InitVideoDecoderLibrary();
    VideoDecoderCreate create{kWidth, kHeight, nullptr};
    if (VideoDecoderCall(nullptr, kVideoDecoderCreate, &create) != 0)
        return out;
    std::vector<uint8_t> buffer(stream);
    // The zero bytes keep reads slightly past the stream's end inside this allocation; the lengths
    // handed over below still count stream bytes alone.
    buffer.resize(stream.size() + 16, 0);
    const std::vector<size_t> vops = VopOffsets(stream);
    size_t position = 0;
    while (position < stream.size()) {
        // The first VOP at or after the position is the one the coming call should decode, and its
        // place in the list becomes vopIndex.
        const auto next = std::lower_bound(vops.begin(), vops.end(), position);
        if (next == vops.end())
            break; // only stuffing or headers remain
        if (headersApart && *next > position) {
            static const uint8_t kPrefix[3] = {0, 0, 1};
            const auto headersEnd = buffer.begin() + long(*next);
            // Leftover bytes without a start code are not headers, so they stay in front of the
            // VOP and go in with it.
            const bool hasStartCode =
                std::search(buffer.begin() + long(position), headersEnd, kPrefix, kPrefix + 3) != headersEnd;
            if (hasStartCode) {
                Picture scratch(kPictureBytes);
                DecodeRequest headers{buffer.data() + position,
                                      int32_t(*next - position),
                                      scratch.data(),
                                      kWidth,
                                      4,
                                      128,
                                      64,
                                      0,
                                      128,
                                      -1};
                VideoDecoderCall(create.handle, kVideoDecoderDecode, &headers);
                position = *next;
            }
        }
        DecodedVop vop{0, -1, int(next - vops.begin()), Picture(kPictureBytes)};
        const size_t available = std::min<size_t>(stream.size() - position, 307200);
        DecodeRequest request{
            buffer.data() + position, int32_t(available), vop.picture.data(), kWidth, 4, 128, 64, 0, 128, -1};
        vop.result = VideoDecoderCall(create.handle, kVideoDecoderDecode, &request);
        vop.codingType = vop.result == 0 ? request.codingType : -1;
        out.push_back(std::move(vop));
        // The request's length is read back after the call as the number of bytes used. Moving at
        // least one byte guarantees that the loop ends even when the decoder reports zero or less.
        position += size_t(std::max<int32_t>(request.length, 1));
    }
    // The counters are looked up through the handle, so they must be read before the destroy call.
    if (disagreements)
        *disagreements = GetVideoDecoderCounters(create.handle).disagreements;
    VideoDecoderCall(create.handle, kVideoDecoderDestroy, nullptr);
    return out;
}

} // namespace decoder_test
