// Duplicate-address checks and the display text of a target.
#include <gtest/gtest.h>

#include "core/main_ui/adresler.hpp"

namespace {

config::SavedDevice device(std::string key, std::string target) {
    config::SavedDevice d;
    d.key = std::move(key);
    d.target = std::move(target);
    return d;
}

proto::DefterKaydi entry(std::string key, std::string target) {
    proto::DefterKaydi e;
    e.anahtar = std::move(key);
    e.hedef = std::move(target);
    return e;
}

TEST(Addresses, LibraryAndBookCompareNormalisedAddressesExceptTheEditedItem) {
    using Opt = std::optional<std::string>;
    struct Case {
        const char* name;
        std::vector<config::SavedDevice> devices;
        std::string address;
        Opt editing;
        bool want;
    } cases[] = {
        {"new device, spaced ID", {device("K", "123456789")}, "123 456 789", std::nullopt, true},
        {"editing K keeps its own address", {device("K", "123456789")}, "123456789", Opt("K"), false},
        {"another device holds it", {device("K", "pc.ornek"), device("L", "PC.Ornek")}, "pc.ornek", Opt("K"), true},
        {"empty library", {}, "123456789", std::nullopt, false},
        {"different address", {device("K", "123456780")}, "123456789", std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(main_ui::library_has_address(c.devices, c.address, c.editing), c.want) << c.name;
        std::vector<proto::DefterKaydi> book;
        for (const auto& d : c.devices) book.push_back(entry(d.key, d.target));
        EXPECT_EQ(main_ui::book_has_address(book, c.address, c.editing), c.want) << c.name;
    }
}

TEST(Addresses, TargetText) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"123456789", "123 456 789"},
        {"  123 456 789 ", "123 456 789"},
        {"123 456789", "123 456 789"},
        {"  Sunucu.Ornek.LAN  ", "Sunucu.Ornek.LAN"},
        {"12345678a", "12345678a"},
        {" 1234567890 ", "1234567890"},
        {"ev bilgisayari", "ev bilgisayari"},
    };
    for (const auto& c : cases) EXPECT_EQ(main_ui::target_text(c.in), c.want) << c.in;
}

TEST(Addresses, DeviceByKeyFindsTheFirstExactKey) {
    const std::vector<config::SavedDevice> devices = {device("a", "1"), device("b", "2"), device("b", "3")};
    ASSERT_NE(main_ui::device_by_key(devices, "b"), nullptr);
    EXPECT_EQ(main_ui::device_by_key(devices, "b")->target, "2");
    EXPECT_EQ(main_ui::device_by_key(devices, "B"), nullptr);
}

}  // namespace
