/*
 * Wraps OpenH264's encoder and decoder in two move-only classes that keep the library handle in a
 * private Impl, whose destructor releases it. SoftEncoder::create only makes the handle; encode()
 * starts or resizes the encoder to fit the frame, passes the planes in and joins the resulting NAL
 * units into one access unit. Decoder::create returns a started decoder, and decode() turns one
 * access unit into at most one picture that still lies in the decoder's memory. Library messages
 * from both go through codec_message to one log, and failures come back as core::Result.
 */
#include "core/video/video.hpp"

#include <wels/codec_api.h>

#include "core/base/log.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <thread>

namespace video {

namespace {

// The decoder options are set by number; these are the numbers OpenH264 2.3 gives them.
static_assert(DECODER_OPTION_ERROR_CON_IDC == 8);
// Decoder::create() and decode() cast plain numbers to DECODER_OPTION, so a header with other
// values has to stop the build here instead of reaching the wrong option.
static_assert(DECODER_OPTION_TRACE_LEVEL == 9);
static_assert(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER == 18);
static_assert(DECODER_OPTION_NUM_OF_THREADS == 19);
static_assert(DECODER_OPTION_TRACE_CALLBACK == 10);
static_assert(DECODER_OPTION_TRACE_CALLBACK_CONTEXT == 11);

// OpenH264 writes its messages (parameter warnings at every encoder start,
// errors) to standard error unless it is handed a callback: they go to the
// log instead, at their own level.
auto codec_log() {
    // Fetched at the first use; a local static is initialised once even when several threads
    // arrive together.
    static const auto log = core::log::get(std::string(core::log::kCodecTarget));
    return log;
}

void codec_message(void*, int level, const char* text) {
    std::string_view s = text != nullptr ? text : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    const auto log = codec_log();
    // OpenH264's level numbers grow with detail, so each comparison also takes any value between
    // its own level and the more severe one before it.
    if (level <= WELS_LOG_ERROR)
        log->error("{}", s);
    else if (level <= WELS_LOG_WARNING)
        log->warn("{}", s);
    else if (level <= WELS_LOG_INFO)
        log->info("{}", s);
    else
        log->debug("{}", s);
}

// The most detailed of OpenH264's levels that the log keeps.
int codec_trace_level() {
    // Asked for only when an encoder first starts or a decoder is created; a later change of the
    // log's level does not reach a running codec.
    const auto log = codec_log();
    if (log->should_log(spdlog::level::debug)) return WELS_LOG_DEBUG;
    if (log->should_log(spdlog::level::info)) return WELS_LOG_INFO;
    if (log->should_log(spdlog::level::warn)) return WELS_LOG_WARNING;
    if (log->should_log(spdlog::level::err)) return WELS_LOG_ERROR;
    return WELS_LOG_QUIET;
}

constexpr const char* kTooLarge = "Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical";

core::Error openh264_error(int status) { return core::Error("OpenH264 hatası: " + std::to_string(status)); }

// hardware_concurrency() may return 0 when the count is unknown, which gives 2 here. Otherwise the
// count is capped: 16 becomes 4, while 1 stays 1.
int encoder_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 2 : int(std::min(n, 4u));
}

// Converting an out-of-range float to an integer is undefined, so the limits are tested first. The
// bound is 2147483648 because a float cannot hold 2147483647 exactly.
std::int32_t saturate_i32(float v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(v);
}

}  // namespace

// ---------------------------------------------------------------- encoder

struct SoftEncoder::Impl {
    ISVCEncoder* encoder = nullptr;
    SEncParamExt params{};
    // Cleared before each EncodeFrame. The layer buffers it points to belong to the encoder, so
    // encode() copies the bytes out.
    SFrameBSInfo out{};
    // Tells whether InitializeExt has succeeded; until then width and height are only what
    // create() was given.
    bool initialised = false;
    std::size_t width = 0, height = 0;  // as initialised
    std::uint32_t fps = 0;
    std::uint32_t bitrate = 0;
    bool force_key = true;

    // The handle is null when create() failed to get one, and then there is nothing to release.
    ~Impl() {
        if (encoder == nullptr) return;
        encoder->Uninitialize();
        WelsDestroySVCEncoder(encoder);
    }

    // Builds a complete parameter set from the current rate and frame rate, then either starts the
    // encoder or hands the set to the running one. encode() records the new size only after this
    // succeeds.
    core::Result<void> reinitialise(std::size_t w, std::size_t h) {
        // Compared by longer and shorter side, so orientation does not matter: 2160x3840 passes,
        // but 2200x2200 fails because its shorter side is over 2160.
        if (std::max(w, h) > 3840 || std::min(w, h) > 2160) return core::fail(kTooLarge);
        SEncParamExt p{};
        // Defaults come first, so every field not set below keeps the library's own value.
        if (const int rc = encoder->GetDefaultParams(&p); rc != 0) return core::fail(openh264_error(rc));
        // Tested before the narrowing to int, which would turn a larger rate negative.
        if (bitrate > std::uint32_t(std::numeric_limits<int>::max()))
            return core::fail("bit hızı çok büyük: " + std::to_string(bitrate));
        const int rate = int(bitrate);
        p.iUsageType = SCREEN_CONTENT_REAL_TIME;
        p.iPicWidth = int(w);
        p.iPicHeight = int(h);
        p.iTargetBitrate = rate;
        p.iRCMode = RC_BITRATE_MODE;
        p.fMaxFrameRate = float(fps);
        // With one temporal and one spatial layer, sSpatialLayers[0] describes the whole stream,
        // so its size, frame rate and bit rate below repeat the stream's.
        p.iTemporalLayerNum = 1;
        p.iSpatialLayerNum = 1;
        // Zero turns periodic intra frames off: a caller that needs a fresh starting point cannot
        // wait for one on a schedule and has to use force_key_frame().
        p.uiIntraPeriod = 0;
        p.iMultipleThreadIdc = encoder_threads();
        p.iMinQp = 0;
        p.iMaxQp = 51;
        // Lets rate control drop a frame to hold the bit rate; encode() then returns an empty
        // optional, not an error.
        p.bEnableFrameSkip = true;
        p.bEnableDenoise = false;
        p.bEnableSceneChangeDetect = true;
        p.bEnableAdaptiveQuant = true;
        p.bEnableBackgroundDetection = true;
        p.bEnableLongTermReference = false;
        p.iLtrMarkPeriod = 30;
        p.iComplexityMode = LOW_COMPLEXITY;
        p.eSpsPpsIdStrategy = CONSTANT_ID;
        // The field is a disable switch, so zero keeps the deblocking filter on.
        p.iLoopFilterDisableIdc = 0;
        SSpatialLayerConfig& layer = p.sSpatialLayers[0];
        layer.iVideoWidth = int(w);
        layer.iVideoHeight = int(h);
        layer.fFrameRate = float(fps);
        layer.iSpatialBitrate = rate;
        layer.iMaxSpatialBitrate = rate;
        layer.uiProfileIdc = PRO_BASELINE;
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
        layer.sSliceArgument.uiSliceNum = 1;

        if (!initialised) {
            // Before the start: its parameter checks already report.
            WelsTraceCallback callback = &codec_message;
            int trace = codec_trace_level();
            if (const int rc = encoder->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &callback); rc != 0)
                return core::fail(openh264_error(rc));
            if (const int rc = encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace); rc != 0)
                return core::fail(openh264_error(rc));
            if (const int rc = encoder->InitializeExt(&p); rc != 0) return core::fail(openh264_error(rc));
            // Set as soon as InitializeExt succeeds, so a later call takes the update branch and
            // never initialises twice, even if the option below is refused.
            initialised = true;
            int format = videoFormatI420;
            if (const int rc = encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format); rc != 0)
                return core::fail(openh264_error(rc));
        } else {
            if (const int rc = encoder->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p); rc != 0)
                return core::fail(openh264_error(rc));
            // Frames of the new size cannot be predicted from references of the old one.
            if (const int rc = encoder->ForceIntraFrame(true); rc != 0) return core::fail(openh264_error(rc));
        }
        params = p;
        return {};
    }
};

SoftEncoder::SoftEncoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it. A moved-from encoder
// holds null, so it may only be assigned to or destroyed.
SoftEncoder::SoftEncoder(SoftEncoder&&) noexcept = default;
SoftEncoder& SoftEncoder::operator=(SoftEncoder&&) noexcept = default;
SoftEncoder::~SoftEncoder() = default;

core::Result<SoftEncoder> SoftEncoder::create(std::size_t width, std::size_t height, std::uint32_t fps,
                                              std::uint32_t bitrate) {
    auto impl = std::make_unique<Impl>();
    if (const int rc = WelsCreateSVCEncoder(&impl->encoder); rc != 0 || impl->encoder == nullptr) {
        // Keeps ~Impl from releasing whatever the failed call left in the pointer.
        impl->encoder = nullptr;
        return core::fail(openh264_error(rc));
    }
    impl->width = width;
    impl->height = height;
    impl->fps = fps;
    impl->bitrate = bitrate;
    return SoftEncoder(std::move(impl));
}

// Only raises a flag that the next encode() passes on, so it can be called before the encoder has
// started.
void SoftEncoder::force_key_frame() { impl_->force_key = true; }

std::uint32_t SoftEncoder::bitrate() const { return impl_->bitrate; }

void SoftEncoder::set_bitrate(std::uint32_t bitrate) {
    if (bitrate == impl_->bitrate) return;
    // Stored before the library is asked, so a later reinitialise() uses the new rate whatever the
    // calls below return.
    impl_->bitrate = bitrate;
    // Results ignored: an encoder not yet initialised takes the rate at its first frame.
    // The stream's ceiling and its one layer's: the encoder refuses a layer
    // rate above the layer's ceiling, which starts at the first rate.
    for (const LAYER_NUM layer : {SPATIAL_LAYER_ALL, SPATIAL_LAYER_0}) {
        // 4000000 gives a ceiling of 6000000; 2000000000 would give 3000000000 and is held at
        // 2147483647.
        SBitrateInfo max{layer, saturate_i32(float(bitrate) * 1.5f)};
        impl_->encoder->SetOption(ENCODER_OPTION_MAX_BITRATE, &max);
    }
    // A rate beyond int is clamped here, while reinitialise() refuses it with an error.
    SBitrateInfo target{SPATIAL_LAYER_ALL, int(std::min<std::uint32_t>(bitrate, std::numeric_limits<int>::max()))};
    impl_->encoder->SetOption(ENCODER_OPTION_BITRATE, &target);
}

core::Result<std::optional<AccessUnit>> SoftEncoder::encode(const yuv::I420& frame) {
    Impl& e = *impl_;
    // On the first frame the encoder has not started and this result is dropped, but the stream
    // opens with an IDR frame anyway. A change of size asks for its own key frame in
    // reinitialise().
    if (e.force_key) {
        e.encoder->ForceIntraFrame(true);
        e.force_key = false;
    }
    if (!e.initialised || frame.width != e.width || frame.height != e.height) {
        if (auto r = e.reinitialise(frame.width, frame.height); !r) return tl::unexpected(std::move(r.error()));
        e.width = frame.width;
        e.height = frame.height;
    }
    // The encoder gets bare pointers without lengths, so short planes must be caught here. A
    // 1920x1080 frame needs 2073600 luma bytes and 518400 in each chroma plane.
    if (frame.y.size() < frame.width * frame.height || frame.u.size() < (frame.width / 2) * (frame.height / 2) ||
        frame.v.size() < (frame.width / 2) * (frame.height / 2))
        return core::fail("I420 karesi boyutuna göre eksik");
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    // The strides equal the plane widths: rows must be packed without padding.
    pic.iStride[0] = int(frame.width);
    pic.iStride[1] = int(frame.width / 2);
    pic.iStride[2] = int(frame.width / 2);
    pic.iStride[3] = 0;
    pic.pData[0] = const_cast<unsigned char*>(frame.y.data());
    pic.pData[1] = const_cast<unsigned char*>(frame.u.data());
    pic.pData[2] = const_cast<unsigned char*>(frame.v.data());
    pic.iPicWidth = int(frame.width);
    pic.iPicHeight = int(frame.height);
    pic.uiTimeStamp = 0;
    e.out = SFrameBSInfo{};
    if (const int rc = e.encoder->EncodeFrame(&pic, &e.out); rc != 0) return core::fail(openh264_error(rc));
    const EVideoFrameType type = e.out.eFrameType;
    // Other types, such as a skipped frame, carry no picture to send and give an empty optional.
    if (type != videoFrameTypeIDR && type != videoFrameTypeI && type != videoFrameTypeP &&
        type != videoFrameTypeIPMixed)
        return std::optional<AccessUnit>();
    AccessUnit au;
    for (int l = 0; l < e.out.iLayerNum; ++l) {
        const SLayerBSInfo& layer = e.out.sLayerInfo[l];
        // A layer's NAL units lie back to back from pBsBuf, so the sum of their lengths is the
        // layer's size: 12, 8 and 500 bytes are copied as one run of 520.
        std::size_t len = 0;
        for (int n = 0; n < layer.iNalCount; ++n) len += std::size_t(layer.pNalLengthInByte[n]);
        au.data.insert(au.data.end(), layer.pBsBuf, layer.pBsBuf + len);
    }
    if (au.data.empty()) return std::optional<AccessUnit>();
    au.keyframe = type == videoFrameTypeIDR || type == videoFrameTypeI;
    return std::optional<AccessUnit>(std::move(au));
}

// ---------------------------------------------------------------- decoder

struct Decoder::Impl {
    ISVCDecoder* decoder = nullptr;
    // Filled by the decoder with pointers into its own memory; nothing here allocates or frees
    // them.
    unsigned char* planes[3] = {};
    SBufferInfo info{};

    ~Impl() {
        if (decoder == nullptr) return;
        decoder->Uninitialize();
        WelsDestroyDecoder(decoder);
    }

    // Turns the last call's output into a Picture without copying pixels. A buffer status of 1
    // means a frame is ready, and the second stride serves both chroma planes.
    std::optional<Picture> picture() const {
        if (info.iBufferStatus != 1 || planes[0] == nullptr) return std::nullopt;
        const SSysMEMBuffer& b = info.UsrData.sSystemBuffer;
        Picture p;
        p.y = planes[0];
        p.u = planes[1];
        p.v = planes[2];
        p.y_stride = std::size_t(b.iStride[0]);
        p.uv_stride = std::size_t(b.iStride[1]);
        p.width = std::uint32_t(b.iWidth);
        p.height = std::uint32_t(b.iHeight);
        return p;
    }
};

Decoder::Decoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;
Decoder::~Decoder() = default;

core::Result<Decoder> Decoder::create() {
    auto impl = std::make_unique<Impl>();
    if (const long rc = WelsCreateDecoder(&impl->decoder); rc != 0 || impl->decoder == nullptr) {
        impl->decoder = nullptr;
        return core::fail("OpenH264 çözücüsü oluşturulamadı: " + std::to_string(rc));
    }
    // Set before Initialize so that its messages already reach the log.
    WelsTraceCallback callback = &codec_message;
    int trace = codec_trace_level();
    // Trace callback and level; they only route messages, so a refusal is no failure.
    (void)impl->decoder->SetOption(DECODER_OPTION(10), &callback);
    (void)impl->decoder->SetOption(DECODER_OPTION(9), &trace);
    SDecodingParam params{};  // all zero: the default bit-stream type, no concealment
    if (const long rc = impl->decoder->Initialize(&params); rc != 0)
        return core::fail("OpenH264 çözücüsü başlatılamadı: " + std::to_string(rc));
    const int options[][2] = {{19, 0}, {8, 0}};  // threads, error concealment
    // Unlike the trace options, a refusal here fails the creation. With concealment off, damaged
    // input shows as a decoding state, which decode() returns as an error, instead of a patched-up
    // picture.
    for (const auto& o : options) {
        int value = o[1];
        if (const long rc = impl->decoder->SetOption(DECODER_OPTION(o[0]), &value); rc != 0)
            return core::fail("OpenH264 çözücü seçeneği " + std::to_string(o[0]) + " ayarlanamadı: " +
                              std::to_string(rc));
    }
    return Decoder(std::move(impl));
}

core::Result<std::optional<Picture>> Decoder::decode(std::span<const std::uint8_t> access_unit) {
    Impl& d = *impl_;
    if (access_unit.size() > std::size_t(std::numeric_limits<int>::max()))
        return core::fail("erişim birimi çok büyük");
    // Cleared so that picture() cannot report the previous call's frame when this one yields none.
    d.planes[0] = d.planes[1] = d.planes[2] = nullptr;
    d.info = SBufferInfo{};
    const DECODING_STATE state =
        d.decoder->DecodeFrameNoDelay(access_unit.data(), int(access_unit.size()), d.planes, &d.info);
    if (state != dsErrorFree) return core::fail("çözme durumu " + std::to_string(int(state)));
    if (auto p = d.picture()) return std::optional<Picture>(*p);
    // The decoder may hold a finished frame back for reordering. Flushing hands it out now instead
    // of with a later access unit.
    int remaining = 0;
    d.decoder->GetOption(DECODER_OPTION(18), &remaining);
    if (remaining > 0) {
        // Cleared again so that only what FlushFrame delivers is judged.
        d.planes[0] = d.planes[1] = d.planes[2] = nullptr;
        d.info = SBufferInfo{};
        const DECODING_STATE flush = d.decoder->FlushFrame(d.planes, &d.info);
        if (flush != dsErrorFree) return core::fail("çözme durumu " + std::to_string(int(flush)));
        if (auto p = d.picture()) return std::optional<Picture>(*p);
    }
    return std::optional<Picture>();
}

}  // namespace video
