/*
 * Scales RGBA pictures in two passes, one per axis, with weights that taps works out once per
 * output index. resize has the whole picture and does the height first; Stream receives source
 * rows one at a time, scales each to the new width and keeps only the latest few in a ring. Stream
 * expects its rows through push from top to bottom, writes each output row once its last source
 * row is in, and gives the result up through take. Values stay floats between the passes and are
 * rounded once at the end.
 */
#include "app/ortak/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kit::resample {

namespace {

float sinc(float x) {
    // The limit at zero; the division below would be 0 / 0.
    if (x == 0) return 1;
    const float px = std::numbers::pi_v<float> * x;
    return std::sin(px) / px;
}

// For each output index along one axis: the first source index and the
// normalised weights from there on.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::vector<float>> weights;
};

// Both sizes must be at least 1; the callers return early for zero. Example: 4 to 2 with the
// triangle filter has ratio, scale and support 2. Output 0 is centred at 1.0 and covers sources 0
// to 2 with weights 0.75, 0.75 and 0.25, which become 3/7, 3/7 and 1/7.
Taps taps(std::uint32_t src, std::uint32_t dst, const Filter& f) {
    Taps t;
    t.first.resize(dst);
    t.weights.resize(dst);
    const float ratio = float(src) / float(dst);
    // When shrinking, the filter is widened by the ratio so that source pixels are not skipped;
    // when enlarging it keeps its own width.
    const float scale = std::max(1.0f, ratio);
    const float support = f.support * scale;
    for (std::uint32_t i = 0; i < dst; ++i) {
        const float centre = (float(i) + 0.5f) * ratio;
        const auto lo = std::uint32_t(std::clamp<long>(std::lround(std::floor(centre - support)), 0, long(src) - 1));
        // hi is exclusive, so it may equal src, while lo stops at src - 1.
        const auto hi = std::uint32_t(std::clamp<long>(std::lround(std::ceil(centre + support)), 0, long(src)));
        std::vector<float> w;
        float sum = 0;
        for (std::uint32_t j = lo; j < hi; ++j) {
            const float v = f.weight((float(j) + 0.5f - centre) / scale);
            w.push_back(v);
            sum += v;
        }
        // Taps cut off at the picture's edge would otherwise darken it; dividing by the sum keeps
        // a flat area flat.
        if (sum != 0)
            for (float& v : w) v /= sum;
        t.first[i] = lo;
        t.weights[i] = std::move(w);
    }
    return t;
}

}  // namespace

Filter lanczos3() {
    return {3.0f, [](float x) {
                x = std::abs(x);
                return x < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
            }};
}

Filter triangle() {
    return {1.0f, [](float x) { return std::max(0.0f, 1.0f - std::abs(x)); }};
}

std::vector<std::uint8_t> resize(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h,
                                 std::uint32_t nw, std::uint32_t nh, const Filter& filter) {
    if (w == nw && h == nh) return rgba;
    std::vector<std::uint8_t> out(std::size_t(nw) * nh * 4);
    // An empty source still gives a picture of the requested size, all zero bytes.
    if (w == 0 || h == 0 || nw == 0 || nh == 0) return out;

    // Columns to the new height.
    const Taps ty = taps(h, nh, filter);
    // Unrounded and unclamped, so values outside 0 to 255 from negative filter weights carry over
    // into the second pass.
    std::vector<float> mid(std::size_t(w) * nh * 4);
    for (std::uint32_t y = 0; y < nh; ++y) {
        float* row = &mid[std::size_t(y) * w * 4];
        const auto& wt = ty.weights[y];
        for (std::size_t k = 0; k < wt.size(); ++k) {
            const std::uint8_t* src = &rgba[std::size_t(ty.first[y] + k) * w * 4];
            const float c = wt[k];
            for (std::size_t i = 0; i < std::size_t(w) * 4; ++i) row[i] += c * float(src[i]);
        }
    }
    // Rows to the new width.
    const Taps tx = taps(w, nw, filter);
    for (std::uint32_t y = 0; y < nh; ++y) {
        const float* row = &mid[std::size_t(y) * w * 4];
        std::uint8_t* dst = &out[std::size_t(y) * nw * 4];
        for (std::uint32_t x = 0; x < nw; ++x) {
            float acc[4] = {0, 0, 0, 0};
            const auto& wt = tx.weights[x];
            for (std::size_t k = 0; k < wt.size(); ++k) {
                const float* p = &row[std::size_t(tx.first[x] + k) * 4];
                for (int ch = 0; ch < 4; ++ch) acc[ch] += wt[k] * p[ch];
            }
            for (int ch = 0; ch < 4; ++ch)
                dst[x * 4 + ch] = std::uint8_t(std::clamp(std::round(acc[ch]), 0.0f, 255.0f));
        }
    }
    return out;
}

Stream::Stream(std::uint32_t w, std::uint32_t h, std::uint32_t nw, std::uint32_t nh, const Filter& filter,
               std::span<std::uint8_t> into)
    : w_(w), h_(h), nw_(nw), nh_(nh), size_(std::size_t(nw) * nh * 4), into_(into) {
    // A target of the wrong size is not used; the picture then goes to out_ and comes back from
    // take.
    if (!into_.empty() && into_.size() != size_) into_ = {};
    if (w == 0 || h == 0 || nw == 0 || nh == 0) {
        // With no rows to write, push returns at once.
        nh_ = 0;
        return;
    }
    auto tx = taps(w, nw, filter);
    auto ty = taps(h, nh, filter);
    x_ = {std::move(tx.first), std::move(tx.weights)};
    y_ = {std::move(ty.first), std::move(ty.weights)};
    // The ring holds as many rows as the largest output row needs, so none is overwritten before
    // emit reads it.
    for (const auto& wt : y_.weights) ring_rows_ = std::max(ring_rows_, wt.size());
    ring_.resize(ring_rows_ * nw * 4);
    sum_.resize(std::size_t(nw) * 4);
    if (into_.empty()) out_.reserve(std::size_t(nw) * nh * 4);
}

void Stream::push(std::span<const std::uint8_t> src) {
    // A row that is too short is dropped without being counted, so the next one takes its place.
    if (pushed_ >= h_ || done_ >= nh_ || src.size() < std::size_t(w_) * 4) return;
    const std::uint32_t y = pushed_++;
    float* row = &ring_[(y % ring_rows_) * nw_ * 4];
    for (std::uint32_t x = 0; x < nw_; ++x) {
        float acc[4] = {0, 0, 0, 0};
        const auto& wt = x_.weights[x];
        for (std::size_t k = 0; k < wt.size(); ++k) {
            const std::uint8_t* p = &src[std::size_t(x_.first[x] + k) * 4];
            for (int ch = 0; ch < 4; ++ch) acc[ch] += wt[k] * float(p[ch]);
        }
        for (int ch = 0; ch < 4; ++ch) row[x * 4 + ch] = acc[ch];
    }
    // Output rows are written in order, each once the last row under it has come.
    while (done_ < nh_ && y_.first[done_] + y_.weights[done_].size() <= std::size_t(y) + 1) emit(done_++);
}

void Stream::emit(std::uint32_t j) {
    std::uint8_t* dst = nullptr;
    if (into_.empty()) {
        const std::size_t at = out_.size();
        out_.resize(at + std::size_t(nw_) * 4);
        dst = &out_[at];
    } else {
        dst = &into_[std::size_t(j) * nw_ * 4];
    }
    // The rows under this one added in the same order for every channel as
    // one sum at a time would, a whole row per weight: the ring's row of a
    // source row is found once a row, not once a channel.
    const auto& wt = y_.weights[j];
    const std::size_t n = std::size_t(nw_) * 4;
    std::fill(sum_.begin(), sum_.end(), 0.0f);
    for (std::size_t k = 0; k < wt.size(); ++k) {
        const float c = wt[k];
        const float* src = &ring_[((y_.first[j] + k) % ring_rows_) * n];
        for (std::size_t i = 0; i < n; ++i) sum_[i] += c * src[i];
    }
    // Rounded half away from zero, as std::round does, without its call:
    // the part of a value in [0, 255] below its whole number is exact.
    for (std::size_t i = 0; i < n; ++i) {
        // Clamping first keeps the integer conversion defined. 12.5 has whole part 12 and rest
        // 0.5, giving 13; 255 has no rest, so the result cannot pass 255.
        const float v = std::clamp(sum_[i], 0.0f, 255.0f);
        const auto whole = std::uint32_t(v);
        dst[i] = std::uint8_t(whole + (v - float(whole) >= 0.5f ? 1 : 0));
    }
}

std::vector<std::uint8_t> Stream::take() {
    if (!into_.empty()) return {};
    // Rows not yet written are filled with zero bytes. The buffer is moved out, so this is the
    // last call on the stream.
    out_.resize(size_);
    return std::move(out_);
}

}  // namespace kit::resample
