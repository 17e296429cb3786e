// One visitor from several lambdas, for std::visit over a message variant.
#pragma once

namespace core {

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace core
