// The physical key of each SDL scan code: the key at that place on a US
// keyboard, the same under every layout of the X display.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include "qor-cizici/pencere.hpp"
#include "tests/support/process.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using qor_cizici::Key;
using qor_cizici::pencere::fiziksel_tus;

struct Place {
    SDL_Scancode code;
    Key key;
};

// The places a layout gives other letters (Turkish ğ ş i ü ö ç ı at [ ; ' ] , . i;
// German ü ö ä ß z y), the rest of the punctuation and some keys around them.
constexpr Place kPlaces[] = {
    {SDL_SCANCODE_LEFTBRACKET, Key::OpenBracket}, {SDL_SCANCODE_RIGHTBRACKET, Key::CloseBracket},
    {SDL_SCANCODE_SEMICOLON, Key::Semicolon},     {SDL_SCANCODE_APOSTROPHE, Key::Quote},
    {SDL_SCANCODE_COMMA, Key::Comma},             {SDL_SCANCODE_PERIOD, Key::Period},
    {SDL_SCANCODE_SLASH, Key::Slash},             {SDL_SCANCODE_GRAVE, Key::Backtick},
    {SDL_SCANCODE_BACKSLASH, Key::Backslash},     {SDL_SCANCODE_NONUSHASH, Key::Backslash},
    {SDL_SCANCODE_NONUSBACKSLASH, Key::IntlBackslash},
    {SDL_SCANCODE_MINUS, Key::Minus},             {SDL_SCANCODE_EQUALS, Key::Equals},
    {SDL_SCANCODE_I, Key::I},                     {SDL_SCANCODE_Y, Key::Y},
    {SDL_SCANCODE_Z, Key::Z},                     {SDL_SCANCODE_Q, Key::Q},
    {SDL_SCANCODE_A, Key::A},                     {SDL_SCANCODE_1, Key::Num1},
    {SDL_SCANCODE_0, Key::Num0},                  {SDL_SCANCODE_SPACE, Key::Space},
    {SDL_SCANCODE_RETURN, Key::Enter},            {SDL_SCANCODE_CAPSLOCK, Key::CapsLock},
    {SDL_SCANCODE_LSHIFT, Key::ShiftLeft},        {SDL_SCANCODE_RSHIFT, Key::ShiftRight},
    {SDL_SCANCODE_LCTRL, Key::ControlLeft},       {SDL_SCANCODE_RALT, Key::AltRight},
    {SDL_SCANCODE_LALT, Key::AltLeft},            {SDL_SCANCODE_LGUI, Key::SuperLeft},
    {SDL_SCANCODE_APPLICATION, Key::ContextMenu}, {SDL_SCANCODE_F1, Key::F1},
    {SDL_SCANCODE_F13, Key::F13},                 {SDL_SCANCODE_PRINTSCREEN, Key::PrintScreen},
    {SDL_SCANCODE_NUMLOCKCLEAR, Key::NumLock},    {SDL_SCANCODE_UP, Key::ArrowUp},
};

class FizikselTus : public testx::XServerTest {};

TEST_F(FizikselTus, EveryPlaceIsItsUsKeyUnderEveryLayout) {
    std::vector<std::optional<Key>> us;
    for (const char* layout : {"us", "tr", "de", "fr"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(testsupport::run({"setxkbmap", layout}).code, 0);
        // SDL reads the display's layout when its video starts.
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        for (const Place& p : kPlaces) {
            const auto got = fiziksel_tus(p.code);
            EXPECT_TRUE(got && *got == p.key) << SDL_GetScancodeName(p.code);
        }
        std::vector<std::optional<Key>> all;
        for (int s = 0; s < SDL_NUM_SCANCODES; ++s) all.push_back(fiziksel_tus(SDL_Scancode(s)));
        if (us.empty())
            us = all;
        else
            EXPECT_EQ(all, us);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    testsupport::run({"setxkbmap", "us"});
}

// Two places never name one key, but for the keypad's and the ISO keyboard's
// twins of a main key.
TEST(FizikselTusTablosu, NoTwoMainPlacesShareAKey) {
    std::map<Key, SDL_Scancode> seen;
    for (int s = 0; s < SDL_NUM_SCANCODES; ++s) {
        const auto code = SDL_Scancode(s);
        if ((code >= SDL_SCANCODE_KP_DIVIDE && code <= SDL_SCANCODE_KP_PERIOD) || code == SDL_SCANCODE_KP_EQUALS ||
            code == SDL_SCANCODE_NONUSHASH || code == SDL_SCANCODE_RETURN2 || code == SDL_SCANCODE_AUDIOMUTE)
            continue;
        const auto k = fiziksel_tus(code);
        if (!k) continue;
        const auto [at, fresh] = seen.emplace(*k, code);
        EXPECT_TRUE(fresh) << SDL_GetScancodeName(code) << " and " << SDL_GetScancodeName(at->second);
    }
    // Every letter, digit and F-key has its place.
    for (int k = int(Key::A); k <= int(Key::F24); ++k) EXPECT_TRUE(seen.count(Key(k))) << k;
}

}  // namespace
