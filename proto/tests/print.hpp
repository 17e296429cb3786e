// How a failing test shows a protocol message: its variant index and name,
// never its fields. Client messages carry secrets (Register.secret,
// KurumGiris.parola, every jeton) and server messages carry tokens, and
// GoogleTest would otherwise dump the objects' bytes, short texts included.
#pragma once

#include <ostream>
#include <string_view>
#include <variant>

#include "proto/wire.hpp"

namespace proto::test {

// The unqualified name of a type, taken from the compiler's function signature.
template <class T>
constexpr std::string_view type_name() {
    std::string_view s = __PRETTY_FUNCTION__;
    const auto start = s.find("T = ");
    if (start == std::string_view::npos) return "?";
    s.remove_prefix(start + 4);
    s = s.substr(0, s.find_first_of(";]"));
    const auto last = s.rfind("::");
    return last == std::string_view::npos ? s : s.substr(last + 2);
}

template <class V, std::size_t... I>
std::string_view alternative_name(const V& v, std::index_sequence<I...>) {
    std::string_view name = "?";
    (void)((v.index() == I ? (name = type_name<std::variant_alternative_t<I, V>>(), true) : false) || ...);
    return name;
}

template <Enumeration T>
std::string_view variant_name(const T& value) {
    using V = std::remove_cvref_t<decltype(value.v)>;
    return alternative_name(value.v, std::make_index_sequence<std::variant_size_v<V>>{});
}

}  // namespace proto::test

namespace proto {

template <Enumeration T>
void PrintTo(const T& value, std::ostream* os) {
    *os << test::type_name<T>() << "#" << value.v.index() << " " << test::variant_name(value);
}

}  // namespace proto
