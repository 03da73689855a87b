#include "pc/graphics/window.h"

#include <SDL2/SDL.h>

#include "pc/dos/dos.h"
#include "pc/graphics/keys.h"
#include "pc/bios/keyboard.h"

namespace pc::graphics {

namespace {

struct window_state {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int texture_width = 0, texture_height = 0;
    bool shown = false;
} w;

// The picture is 4:3 at this size whatever the mode's pixels.
constexpr int picture_width = 640, picture_height = 480;

// The window is named after the program, as DOS names it ("GRAFDEMO.EXE").
std::string window_title() {
    std::string path = program_path();
    size_t backslash = path.rfind('\\');
    return backslash == std::string::npos ? path : path.substr(backslash + 1);
}

int initial_scale() {
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w >= 2 * picture_width + 64 &&
        usable.h >= 2 * picture_height + 96)
        return 2;
    return 1;
}

}  // namespace

bool window_open(std::string& error) {
    if (w.window != nullptr) return true;
    // The machine handles SIGINT itself (Control-Break); SDL must not turn
    // it into a quit event. Presenting must never wait for the monitor.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = SDL_GetError();
        return false;
    }
    // With no display to reach, SDL falls back to drivers that show
    // nothing; a window there is no window unless SDL_VIDEODRIVER asked
    // for one of them (the tests ask for "dummy").
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    if (driver != nullptr && (SDL_strcmp(driver, "offscreen") == 0 || SDL_strcmp(driver, "dummy") == 0) &&
        (asked == nullptr || SDL_strcasecmp(asked, driver) != 0)) {
        error = "no display to show it on (SDL found only its " + std::string(driver) + " video driver)";
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    int scale = initial_scale();
    w.window = SDL_CreateWindow(window_title().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                picture_width * scale, picture_height * scale,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (w.window != nullptr) w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer == nullptr) {
        error = SDL_GetError();
        window_close();
        return false;
    }
    SDL_RenderSetLogicalSize(w.renderer, picture_width, picture_height);
    return true;
}

bool window_is_open() { return w.window != nullptr; }

void window_present(const std::vector<uint32_t>& pixels, int width, int height) {
    if (w.window == nullptr) return;
    if (w.texture == nullptr || width != w.texture_width || height != w.texture_height) {
        if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
        // A format without alpha: SDL would blend a texture with alpha,
        // and our pixels' top byte is 0.
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
        if (w.texture == nullptr) return;
        w.texture_width = width;
        w.texture_height = height;
    }
    SDL_UpdateTexture(w.texture, nullptr, pixels.data(), width * int(sizeof(uint32_t)));
    SDL_SetRenderDrawColor(w.renderer, 0, 0, 0, 255);
    SDL_RenderClear(w.renderer);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
    if (!w.shown) {
        SDL_ShowWindow(w.window);
        SDL_RaiseWindow(w.window);
        w.shown = true;
    }
}

void window_pump() {
    if (w.window == nullptr) return;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            dos_raise_break();
            continue;
        }
        if (event.type != SDL_KEYDOWN) continue;
        uint16_t held = event.key.keysym.mod;
        key_modifiers modifiers;
        modifiers.shift = (held & KMOD_SHIFT) != 0;
        modifiers.ctrl = (held & KMOD_CTRL) != 0;
        modifiers.alt = (held & KMOD_ALT) != 0;
        pc_key key = translate_key(event.key.keysym.sym, modifiers);
        if (key.what == pc_key::kind::control_break)
            dos_raise_break();
        else if (key.what == pc_key::kind::key)
            keyboard_type(key.code);
    }
}

bool window_read_back(std::vector<uint32_t>& pixels, int& width, int& height) {
    if (w.renderer == nullptr || SDL_GetRendererOutputSize(w.renderer, &width, &height) != 0) return false;
    pixels.assign(size_t(width) * size_t(height), 0);
    // The whole output, not the logical picture the renderer scales to.
    SDL_RenderSetLogicalSize(w.renderer, 0, 0);
    SDL_RenderSetViewport(w.renderer, nullptr);
    bool read = SDL_RenderReadPixels(w.renderer, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(),
                                     width * int(sizeof(uint32_t))) == 0;
    SDL_RenderSetLogicalSize(w.renderer, picture_width, picture_height);
    for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
    return read;
}

void window_close() {
    if (w.texture != nullptr) SDL_DestroyTexture(w.texture);
    if (w.renderer != nullptr) SDL_DestroyRenderer(w.renderer);
    if (w.window != nullptr) SDL_DestroyWindow(w.window);
    w = {};
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace pc::graphics
