// Sample values for any wire type, built from its shape.
//
// `rich` fills every field with a value of its own (each field draws the next
// number from a counter, so two fields swapped in a codec never compare equal),
// uses multi-byte varints, texts with non-ASCII characters and lengths above
// 127, two- and three-element lists, present optionals and the last index of
// every enumeration. `minimal` is the zero form: zeros, empty texts and lists,
// absent optionals and index 0.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "proto/wire.hpp"

namespace proto::test {

struct Filler {
    bool rich = true;
    std::uint64_t counter = 1;

    std::uint64_t next() { return counter++; }

    template <class T>
    void fill(T& out) {
        using U = std::remove_cvref_t<T>;
        if constexpr (std::is_same_v<U, bool>) {
            out = rich;
        } else if constexpr (std::is_same_v<U, std::uint8_t>) {
            out = rich ? static_cast<std::uint8_t>(0xA0 + next() % 0x50) : 0;
        } else if constexpr (std::is_same_v<U, std::uint16_t>) {
            out = rich ? static_cast<std::uint16_t>(60000 + next()) : 0;
        } else if constexpr (std::is_same_v<U, std::uint32_t>) {
            out = rich ? static_cast<std::uint32_t>(4'000'000'000u + next()) : 0;
        } else if constexpr (std::is_same_v<U, std::uint64_t>) {
            out = rich ? 0xF123'4567'89AB'0000ull + next() : 0;
        } else if constexpr (std::is_same_v<U, float>) {
            out = rich ? 0.25f + static_cast<float>(next()) / 1024.0f : 0.0f;
        } else if constexpr (std::is_same_v<U, std::string>) {
            out.clear();
            if (!rich) return;
            const std::uint64_t n = next();
            out = "öğe-" + std::to_string(n) + "-İıçşü€😀";
            if (n % 3 == 0) out.append(140, static_cast<char>('a' + n % 26));
        } else if constexpr (std::is_same_v<U, std::vector<std::uint8_t>>) {
            out.clear();
            if (!rich) return;
            const std::uint64_t n = next();
            const std::size_t len = n % 2 == 0 ? 200 : 3;
            for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>(n * 31 + i * 7));
        } else if constexpr (is_vector<U>::value) {
            out.clear();
            if (!rich) return;
            const std::size_t len = 2 + next() % 2;
            for (std::size_t i = 0; i < len; ++i) fill(out.emplace_back());
        } else if constexpr (is_optional<U>::value) {
            out.reset();
            if (rich) fill(out.emplace());
        } else if constexpr (is_array<U>::value) {
            for (auto& e : out) fill(e);
        } else if constexpr (FieldlessEnum<U>) {
            const std::uint32_t size = enum_size(U{});
            out = static_cast<U>(rich ? size - 1 - next() % (size > 1 ? 2 : 1) : 0);
        } else if constexpr (Enumeration<U>) {
            using V = std::remove_cvref_t<decltype(out.v)>;
            constexpr std::size_t size = std::variant_size_v<V>;
            fill_alternative(out.v, rich ? size - 1 : 0, std::make_index_sequence<size>{});
        } else if constexpr (Record<U>) {
            std::apply([&](auto&... f) { (fill(f), ...); }, out.fields());
        } else {
            static_assert(always_false<U>, "no sample for this type");
        }
    }

    template <class V, std::size_t... I>
    void fill_alternative(V& v, std::size_t index, std::index_sequence<I...>) {
        (void)((index == I ? (fill(v.template emplace<I>()), true) : false) || ...);
    }
};

template <class T>
T rich_sample(std::uint64_t seed = 1) {
    T out{};
    Filler{true, seed}.fill(out);
    return out;
}

template <class T>
T minimal_sample() {
    T out{};
    Filler{false, 1}.fill(out);
    return out;
}

// An enumeration holding alternative I, its fields filled as above.
template <class T, std::size_t I>
T variant_sample(bool rich, std::uint64_t seed = 1) {
    T out{};
    Filler f{rich, seed};
    f.fill(out.v.template emplace<I>());
    return out;
}

}  // namespace proto::test
