/*
 * Checks the macOS virtual key code that mac_vk() gives for a sample of keys, for raw enum values
 * and for keys that have none.
 */
#include "proto/keys.hpp"

#include <gtest/gtest.h>

namespace proto::keys {
namespace {

// An optional is needed because 0 is a real code, that of KeyA. Codes are not unique either: F13
// and PrintScreen both give 105, so the mapping cannot be reversed.
TEST(KeyCode, MacVirtualKeysFollowTheTable) {
    using K = KeyCode;
    const std::vector<std::pair<K, std::optional<std::uint16_t>>> cases = {
        {K::KeyA, 0},         {K::KeyB, 11},        {K::KeyZ, 6},          {K::Digit0, 29},
        {K::Digit9, 25},      {K::F1, 122},         {K::F12, 111},         {K::F13, 105},
        {K::F20, 90},         {K::Escape, 53},      {K::Space, 49},        {K::Insert, 114},
        {K::PageDown, 121},   {K::ArrowLeft, 123},  {K::ArrowDown, 125},   {K::Minus, 27},
        {K::IntlBackslash, 10}, {K::CapsLock, 57},  {K::MetaRight, 54},    {K::ContextMenu, 110},
        {K::PrintScreen, 105}, {K::Pause, 113},     {K::NumLock, 71},
        {K::MediaPlayPause, std::nullopt},          {K::MediaStop, std::nullopt},
    };
    for (const auto& [k, vk] : cases) EXPECT_EQ(mac_vk(k), vk) << static_cast<int>(k);
    EXPECT_EQ(mac_vk(static_cast<KeyCode>(96)), 71);
    EXPECT_EQ(mac_vk(static_cast<KeyCode>(97)), std::nullopt);
    EXPECT_EQ(mac_vk(static_cast<KeyCode>(100)), std::nullopt);
    EXPECT_EQ(enum_size(KeyCode{}), 101u);
}

}  // namespace
}  // namespace proto::keys
