// The xvidcore encoder set up as a camera's: no B-VOPs, H.263 quantisation, progressive,
// an I-VOP at a fixed interval and the sequence headers repeated before each.
#include "tools/streamgen/VideoEncoder.h"

#include <mutex>

#include <xvid.h>

namespace streamgen {

namespace {
// The same processor flags the player's decoder uses, so that whichever initialises the
// shared library last leaves the other's functions as they were.
constexpr unsigned kXvidCpuFlags = 0x80000007u;

void InitialiseXvidOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xvid_gbl_init_t init{};
        init.version = XVID_VERSION;
        init.cpu_flags = kXvidCpuFlags;
        xvid_global(nullptr, XVID_GBL_INIT, &init, nullptr);
    });
}
} // namespace

int VideoEncoder::Open(const VideoSettings& settings)
{
    Close();
    if (settings.gop < 1 || settings.fbase < 1 || settings.fbase > 65535 || settings.fincr < 1 ||
        (settings.kbps <= 0 && (settings.quant < 1 || settings.quant > 31)) || settings.kbps < 0)
        return kVideoBadSettings;
    for (const int duration : settings.durations)
        if (duration < 1)
            return kVideoBadSettings;
    InitialiseXvidOnce();
    m_settings = settings;
    m_frame = 0;
    m_output.assign(kMaxVopBytes, 0);

    xvid_plugin_single_t rateControl{};
    rateControl.version = XVID_VERSION;
    rateControl.bitrate = settings.kbps * 1000;
    xvid_enc_plugin_t plugins[1] = {{xvid_plugin_single, &rateControl}};

    xvid_enc_create_t create{};
    create.version = XVID_VERSION;
    create.profile = XVID_PROFILE_S_L3;
    create.width = 352;
    create.height = 288;
    create.fbase = settings.fbase;
    create.fincr = settings.durations.empty() ? settings.fincr : 0; // 0: a variable rate
    create.max_bframes = 0;
    create.max_key_interval = settings.gop;
    create.num_threads = 0;
    if (settings.kbps > 0) {
        create.num_plugins = 1;
        create.plugins = plugins;
    }
    if (xvid_encore(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0 || create.handle == nullptr)
        return kVideoEncoderFailed;
    m_handle = create.handle;
    return kVideoOk;
}

int VideoEncoder::Encode(const PlanarPicture& picture, const uint8_t** data, size_t* size, bool* intra)
{
    if (m_handle == nullptr)
        return kVideoEncoderFailed;
    xvid_enc_frame_t frame{};
    frame.version = XVID_VERSION;
    frame.vol_flags = 0; // H.263 quantisation, progressive, no quarter-pel, no GMC
    frame.vop_flags = XVID_VOP_HALFPEL | XVID_VOP_INTER4V;
    frame.motion = XVID_ME_ADVANCEDDIAMOND16 | XVID_ME_HALFPELREFINE16 | XVID_ME_HALFPELREFINE8;
    frame.input.csp = XVID_CSP_I420;
    frame.input.plane[0] = const_cast<uint8_t*>(picture.Y());
    frame.input.plane[1] = const_cast<uint8_t*>(picture.U());
    frame.input.plane[2] = const_cast<uint8_t*>(picture.V());
    frame.input.stride[0] = PlanarPicture::kLumaStride;
    frame.input.stride[1] = PlanarPicture::kChromaStride;
    frame.input.stride[2] = PlanarPicture::kChromaStride;
    // The interval is kept exactly, whatever the encoder would decide on a scene change.
    frame.type = (m_frame % static_cast<uint32_t>(m_settings.gop)) == 0 ? XVID_TYPE_IVOP : XVID_TYPE_PVOP;
    frame.quant = m_settings.kbps > 0 ? 0 : m_settings.quant;
    if (!m_settings.durations.empty())
        frame.fincr = m_frame < m_settings.durations.size() ? m_settings.durations[m_frame] : m_settings.fincr;
    frame.bitstream = m_output.data();
    frame.length = static_cast<int>(m_output.size());

    xvid_enc_stats_t stats{};
    stats.version = XVID_VERSION;
    const int length = xvid_encore(m_handle, XVID_ENC_ENCODE, &frame, &stats);
    if (length <= 0)
        return kVideoEncoderFailed;
    ++m_frame;
    *data = m_output.data();
    *size = static_cast<size_t>(length);
    *intra = (frame.out_flags & XVID_KEYFRAME) != 0;
    return kVideoOk;
}

void VideoEncoder::Close()
{
    if (m_handle != nullptr) {
        xvid_encore(m_handle, XVID_ENC_DESTROY, nullptr, nullptr);
        m_handle = nullptr;
    }
}

} // namespace streamgen
