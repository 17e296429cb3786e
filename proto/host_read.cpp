#include "proto/host_read.hpp"

#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace proto::detail {

namespace {

// The messages whose last field is a text for a person.
template <class M>
constexpr bool kPersonText = std::is_same_v<M, HostMsg::Refused> || std::is_same_v<M, HostMsg::FilesResult> ||
                             std::is_same_v<M, HostMsg::Info> || std::is_same_v<M, HostMsg::Closing> ||
                             std::is_same_v<M, HostMsg::OpResult>;

// Decodes every field of `m` but the last and returns that last one.
template <class M>
std::string& fields_before_text(Reader& r, M& m) {
    auto f = m.fields();
    constexpr std::size_t n = std::tuple_size_v<decltype(f)>;
    [&]<std::size_t... I>(std::index_sequence<I...>) { (get(r, std::get<I>(f)), ...); }(std::make_index_sequence<n - 1>{});
    return std::get<n - 1>(f);
}

template <class F, std::size_t... I>
void with_alternative(HostMsg& m, std::uint32_t index, F&& f, std::index_sequence<I...>) {
    (void)((index == I ? (f(m.v.template emplace<I>()), true) : false) || ...);
}

core::Result<HostMsgHead> failed(DecodeError e) { return tl::unexpected(make_decode_error(e)); }

}  // namespace

std::optional<core::Result<HostMsgHead>> host_msg_head(std::span<const std::uint8_t> head, std::uint32_t length) {
    using V = decltype(HostMsg::v);
    Reader r(head);
    const std::uint32_t index = r.u32();
    if (!r.ok() || index >= std::variant_size_v<V>) return std::nullopt;
    HostMsgHead out;
    std::string* text = nullptr;
    with_alternative(
        out.msg, index,
        [&](auto& m) {
            if constexpr (kPersonText<std::remove_cvref_t<decltype(m)>>) text = &fields_before_text(r, m);
        },
        std::make_index_sequence<std::variant_size_v<V>>{});
    if (!text) return std::nullopt;
    const std::uint64_t n = r.u64();
    if (!r.ok()) return failed(*r.error());
    // The body's bytes from the text's first one to the frame's end.
    const std::uint64_t to_end = length - (head.size() - r.left());
    if (n <= r.left()) {
        // A short text padded to a long frame: the value lies in the head.
        auto whole = decode<HostMsg>(head);
        if (!whole) return tl::unexpected(std::move(whole.error()));
        out.msg = std::move(*whole);
        out.after = length - head.size();
        return out;
    }
    if (n > to_end) return failed(DecodeError::UnexpectedEnd);
    const auto here = r.take(r.left());
    const std::size_t whole = utf8_whole(here);
    const std::string_view kept(reinterpret_cast<const char*>(here.data()), whole);
    if (!valid_utf8(kept)) return failed(DecodeError::InvalidUtf8);
    out.check.feed(here.subspan(whole));
    text->assign(kept);
    text->append(kCutMark);
    out.text_rest = n - here.size();
    out.after = to_end - n;
    return out;
}

}  // namespace proto::detail
