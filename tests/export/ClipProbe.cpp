// The clip read back through FFmpeg's demuxers and decoders.
#include "tests/export/ClipProbe.h"

#include "tools/streamgen/FrameStamp.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <cstdio>
#include <vector>

namespace exporttest {

namespace {

// The top-level MP4 boxes: where the index and the data begin.
void FindBoxes(const std::string& path, ClipContents& out)
{
    // The walk reads only box headers and seeks over the payloads, so its cost does not depend on
    // the clip's length. A file that cannot be opened leaves both offsets at -1.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return;
    int64_t at = 0;
    uint8_t head[16];
    while (std::fread(head, 1, 8, f) == 8) {
        // Sizes are big-endian and include the header: bytes 00 00 00 18 give 24, so the next box
        // begins 24 bytes after this one.
        uint64_t size = (uint64_t(head[0]) << 24) | (uint64_t(head[1]) << 16) | (uint64_t(head[2]) << 8) | head[3];
        const std::string type(reinterpret_cast<char*>(head + 4), 4);
        // A size of 1 says that the real one follows the type as 64 bits.
        if (size == 1) {
            if (std::fread(head + 8, 1, 8, f) != 8)
                break;
            size = 0;
            for (int i = 8; i < 16; ++i)
                size = (size << 8) | head[i];
        }
        // Only the first box of each type counts. The offset is noted before the size check below,
        // so a last box with size 0, which runs to the end of the file, is still found.
        if (type == "moov" && out.moovOffset < 0)
            out.moovOffset = at;
        if (type == "mdat" && out.mdatOffset < 0)
            out.mdatOffset = at;
        if (size < 8)
            break;
        // `at` counts from the start of the file, so the seek lands right after 8-byte and 16-byte
        // headers alike. A seek past the end succeeds, and the next short read ends the loop.
        at += int64_t(size);
        if (fseeko(f, at, SEEK_SET) != 0)
            break;
    }
    std::fclose(f);
}

} // namespace

ClipContents ProbeClip(const std::string& path, bool decode)
{
    ClipContents out;
    // Done before FFmpeg opens the file, so the offsets are there even when that fails.
    FindBoxes(path, out);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        out.error = "cannot open " + path;
        return out;
    }
    avformat_find_stream_info(format, nullptr);
    out.format = format->iformat->name;
    const AVDictionaryEntry* tag = nullptr;
    while ((tag = av_dict_get(format->metadata, "", tag, AV_DICT_IGNORE_SUFFIX)))
        out.metadata[tag->key] = tag->value;
    for (unsigned i = 0; i < format->nb_chapters; ++i) {
        const AVDictionaryEntry* title = av_dict_get(format->chapters[i]->metadata, "title", nullptr, 0);
        // An untitled chapter still gets an entry, which keeps the indexes in step with the
        // file's.
        out.chapters.push_back(title ? title->value : "");
    }
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int audio = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    AVCodecContext* decoders[2] = {nullptr, nullptr};
    const int streams[2] = {video, audio};
    // Index 0 is video and 1 is audio, in `streams`, `decoders` and `take` alike.
    for (int k = 0; k < 2; ++k) {
        if (streams[k] < 0)
            continue;
        const AVCodecParameters* par = format->streams[streams[k]]->codecpar;
        (k == 0 ? out.videoCodec : out.audioCodec) = avcodec_get_name(par->codec_id);
        if (k == 0) {
            out.width = par->width;
            out.height = par->height;
        }
        if (!decode)
            continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        decoders[k] = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!decoders[k] || avcodec_parameters_to_context(decoders[k], par) < 0 ||
            avcodec_open2(decoders[k], codec, nullptr) < 0) {
            out.error = "cannot decode the clip's tracks";
            // This also nulls the pointer, so the loops below pass over this track while the other
            // one is still decoded.
            avcodec_free_context(&decoders[k]);
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    std::vector<uint8_t> bgrx(352 * 288 * 4);
    double squares = 0;
    // Empties decoder `k` after each send: one packet may give no frame or several, and a decoder
    // left full would refuse the next packet.
    auto take = [&](int k) {
        const AVRational tb = format->streams[streams[k]]->time_base;
        while (avcodec_receive_frame(decoders[k], frame) >= 0) {
            if (k == 0) {
                ClipPicture p;
                // For example, timestamp 1024 in a time base of 1/12800 becomes 80 ms.
                p.ms = av_rescale_q(frame->best_effort_timestamp, tb, AVRational{1, 1000});
                // Pictures of another size are still listed, with the default stamp and luma.
                if (frame->width == 352 && frame->height == 288) {
                    // The stamp's cells are grey: the luma alone, as blue, green and red.
                    for (int y = 0; y < 288; ++y)
                        for (int x = 0; x < 352; ++x) {
                            // A row may be padded, so it is stepped by linesize, not by the width.
                            const uint8_t l = frame->data[0][y * frame->linesize[0] + x];
                            uint8_t* o = bgrx.data() + (y * 352 + x) * 4;
                            o[0] = o[1] = o[2] = l;
                            o[3] = 0;
                        }
                    streamgen::FrameStamp stamp;
                    if (streamgen::ReadFrameStamp(bgrx.data(), stamp))
                        p.stamp = stamp.frameNumber;
                    uint32_t sum = 0;
                    for (int y = 260; y < 284; ++y)
                        for (int x = 4; x < 100; ++x)
                            sum += frame->data[0][y * frame->linesize[0] + x];
                    p.meanLuma = uint8_t(sum / (24 * 96));
                }
                out.pictures.push_back(p);
            } else {
                out.speechSamples += frame->nb_samples;
                // Plane 0 is read as floats, the sample type of FFmpeg's AAC decoder; with planar
                // stereo that is the first channel alone.
                const auto* s = reinterpret_cast<const float*>(frame->data[0]);
                for (int i = 0; i < frame->nb_samples; ++i)
                    squares += double(s[i]) * s[i];
            }
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        // Copied here because the unref below releases the packet's data.
        if (packet->stream_index == video)
            out.packets.emplace_back(packet->data, packet->data + packet->size);
        for (int k = 0; k < 2; ++k)
            if (decoders[k] && packet->stream_index == streams[k] && avcodec_send_packet(decoders[k], packet) >= 0)
                take(k);
        av_packet_unref(packet);
    }
    // A null packet starts the drain: frames held back for reordering come out only now, and
    // without it the last pictures would be missing.
    for (int k = 0; k < 2; ++k)
        if (decoders[k] && avcodec_send_packet(decoders[k], nullptr) >= 0)
            take(k);
    if (out.speechSamples > 0)
        out.speechRms = std::sqrt(squares / double(out.speechSamples));
    av_frame_free(&frame);
    av_packet_free(&packet);
    for (auto& d : decoders)
        avcodec_free_context(&d);
    avformat_close_input(&format);
    return out;
}

} // namespace exporttest
