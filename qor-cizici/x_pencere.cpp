// The X window behind an SDL window. Apart from the window layer because
// SDL's system header brings in Xlib, whose macros clash with the toolkit's
// names.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace qor_cizici::pencere {

// Declared in pencere.hpp, which this file cannot include.
unsigned long x_pencere(SDL_Window* w);

unsigned long x_pencere(SDL_Window* w) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11) return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace qor_cizici::pencere
