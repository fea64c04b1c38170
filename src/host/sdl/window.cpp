#include "host/sdl/window.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/contract.h"
#include "host/cp437.h"
#include "host/files.h"
#include "host/keys.h"
#include "host/platform.h"
#include "host/player.h"
#include "host/presenter.h"
#include "host/record/png.h"
#include "host/render.h"
#include "host/sdl/scale.h"
#include "host/sdl/sdl.h"
#include "host/sdl/x11.h"
#include "host/session.h"
#include "host/settings.h"
#include "pc/clock.h"
#include "pc/frame.h"
#include "pc/keyboard.h"

namespace host::window {

namespace {

constexpr int DefaultWidth = 960, DefaultHeight = 720;
// How long the loop waits for a frame when vsync does not pace it (Xvfb, some compositors).
constexpr int64_t FrameWaitNanos = 10 * pc::NanosPerMilli;
// How often the closing screen looks for a key.
constexpr auto LingerLook = std::chrono::milliseconds(20);
// The largest pre-scaled picture, within what every renderer's textures allow.
constexpr int MaxPrescaled = 4096;

struct Texture {
    SDL_Texture* texture = nullptr;
    int width = 0, height = 0;

    void Drop() {
        if (texture) SDL_DestroyTexture(texture);
        texture = nullptr;
        width = height = 0;
    }
};

struct State {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    bool renderTargets = false;
    Texture frame, prescaled;
    // No graphics card to draw with: the picture is scaled here and handed to the window as
    // it is (see OpenSoftware).
    bool software = false;
    bool clearSurface = true;  // the bars around the picture need drawing
    ScaleAxis columns, rows;
    int tapsFromWidth = 0, tapsFromHeight = 0;
    std::vector<uint32_t> scratch, scaled;
    bool fullscreen = false;
    // The window's size once it first leaves fullscreen (0: as it was before, SDL keeps it).
    int windowedWidth = 0, windowedHeight = 0;
    bool closed = false;
    bool displayLost = false;   // the connection to the display server broke
    bool suppressText = false;  // the text of a key taken with Ctrl or Alt
    bool dirty = true;
    std::unique_ptr<pc::VisibleFrame> shown = std::make_unique<pc::VisibleFrame>();
    std::unique_ptr<pc::VisibleFrame> incoming = std::make_unique<pc::VisibleFrame>();
    bool haveFrame = false;
    uint64_t serial = 0;
    std::vector<uint32_t> pixels;
    std::vector<std::string> overlay;  // the player's lines over the picture
};

State state;

bool Ensure(Texture& t, int width, int height, int access, SDL_ScaleMode scale) {
    if (t.texture && t.width == width && t.height == height) return true;
    t.Drop();
    t.texture = SDL_CreateTexture(state.renderer, SDL_PIXELFORMAT_ARGB8888, access, width, height);
    if (!t.texture) return false;
    SDL_SetTextureScaleMode(t.texture, scale);
    t.width = width;
    t.height = height;
    return true;
}

void PresentSoftware() {
    SDL_Surface* surface = SDL_GetWindowSurface(state.window);
    if (!surface) return;
    if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return;
    const SDL_Rect dst = PictureRect(surface->w, surface->h);
    const bool whole = state.clearSurface;
    if (state.clearSurface) {
        SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        state.clearSurface = false;
    }
    if (state.haveFrame && dst.w > 0 && dst.h > 0) {
        int width = 0, height = 0;
        FrameSize(*state.shown, width, height);
        state.pixels.resize(size_t(width) * size_t(height));
        RenderFrameTo(*state.shown, state.pixels.data(), size_t(width));
        DrawOverlay(state.overlay, state.pixels.data(), size_t(width), width, height);
        if (state.tapsFromWidth != width || state.tapsFromHeight != height ||
            state.columns.target != dst.w || state.rows.target != dst.h) {
            state.columns = SharpAxis(width, dst.w, MaxPrescaled);
            state.rows = SharpAxis(height, dst.h, MaxPrescaled);
            state.tapsFromWidth = width;
            state.tapsFromHeight = height;
        }
        auto* at = static_cast<uint8_t*>(surface->pixels) + size_t(dst.y) * size_t(surface->pitch) +
                   size_t(dst.x) * surface->format->BytesPerPixel;
        const SDL_PixelFormat& f = *surface->format;
        // Scaled straight into the window's pixels when they are laid out as ours are.
        if (f.BytesPerPixel == 4 && f.Rmask == 0xFF0000u && f.Gmask == 0xFF00u &&
            f.Bmask == 0xFFu && surface->pitch % 4 == 0) {
            ScaleSharp(state.pixels.data(), size_t(width), size_t(width), state.columns, state.rows,
                       reinterpret_cast<uint32_t*>(at), size_t(surface->pitch / 4), state.scratch);
        } else {
            state.scaled.resize(size_t(dst.w) * size_t(dst.h));
            ScaleSharp(state.pixels.data(), size_t(width), size_t(width), state.columns, state.rows,
                       state.scaled.data(), size_t(dst.w), state.scratch);
            SDL_ConvertPixels(dst.w, dst.h, SDL_PIXELFORMAT_ARGB8888, state.scaled.data(),
                              dst.w * 4, f.format, at, surface->pitch);
        }
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (whole)
        SDL_UpdateWindowSurface(state.window);
    else
        SDL_UpdateWindowSurfaceRects(state.window, &dst, 1);
}

void Present() {
    if (state.software) {
        PresentSoftware();
        return;
    }
    SDL_SetRenderDrawColor(state.renderer, 0, 0, 0, 255);
    SDL_RenderClear(state.renderer);
    if (state.haveFrame) {
        int width = 0, height = 0;
        FrameSize(*state.shown, width, height);
        void* pixels = nullptr;
        int pitch = 0;
        if (Ensure(state.frame, width, height, SDL_TEXTUREACCESS_STREAMING, SDL_ScaleModeNearest) &&
            SDL_LockTexture(state.frame.texture, nullptr, &pixels, &pitch) == 0) {
            RenderFrameTo(*state.shown, static_cast<uint32_t*>(pixels), size_t(pitch / 4));
            DrawOverlay(state.overlay, static_cast<uint32_t*>(pixels), size_t(pitch / 4), width,
                        height);
            SDL_UnlockTexture(state.frame.texture);
            int outputWidth = 0, outputHeight = 0;
            SDL_GetRendererOutputSize(state.renderer, &outputWidth, &outputHeight);
            const SDL_Rect dst = PictureRect(outputWidth, outputHeight);
            SDL_Texture* source = state.frame.texture;
            // Sharp pixels at any size: scale up by whole numbers without filtering, then the
            // small rest with it, so every source pixel keeps an even size and crisp edges.
            const int fx = PrescaleFactor(width, dst.w, MaxPrescaled);
            const int fy = PrescaleFactor(height, dst.h, MaxPrescaled);
            const bool exact = dst.w == width * fx && dst.h == height * fy;
            if (state.renderTargets && !exact && (fx > 1 || fy > 1) &&
                Ensure(state.prescaled, width * fx, height * fy, SDL_TEXTUREACCESS_TARGET,
                       SDL_ScaleModeLinear)) {
                SDL_SetRenderTarget(state.renderer, state.prescaled.texture);
                SDL_RenderCopy(state.renderer, state.frame.texture, nullptr, nullptr);
                SDL_SetRenderTarget(state.renderer, nullptr);
                source = state.prescaled.texture;
            }
            SDL_RenderCopy(state.renderer, source, nullptr, &dst);
        }
    }
    SDL_RenderPresent(state.renderer);
}

// F12 saves the picture as a 4:3 monitor would show it, in square pixels: each Mode X pixel a
// sharp 5 x 3 block, the text screen's 640 x 400 scaled as sharply as the window scales it.
constexpr int ScreenshotWidth = 1600, ScreenshotHeight = 1200;

// Writes `bytes` to the first free quorvane-NNN.png in the current directory, made anew: a name
// that is taken (by a file, or by a symbolic link, wherever it points) is passed over, never
// written through.
bool WriteNewScreenshot(const std::vector<uint8_t>& bytes, std::string& name, std::string& error) {
    for (int number = 1; number < 10000; ++number) {
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, "quorvane-%03d.png", number);
        const int fd = files::Open(candidate, files::Opening::New);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = std::string(candidate) + ": " + std::strerror(errno);
            return false;
        }
        const int written = files::WriteAll(fd, bytes.data(), bytes.size());
        const int closed = files::Close(fd);
        if (written != 0 || closed != 0) {
            error = std::string(candidate) + ": " + std::strerror(written ? written : closed);
            files::Remove(candidate);
            return false;
        }
        name = candidate;
        return true;
    }
    error = "no free screenshot name in this directory";
    return false;
}

void SaveScreenshot() {
    if (!state.haveFrame) return;
    int width = 0, height = 0;
    FrameSize(*state.shown, width, height);
    std::vector<uint32_t> frame(size_t(width) * size_t(height)), scratch;
    RenderFrameTo(*state.shown, frame.data(), size_t(width));
    std::vector<uint32_t> scaled(size_t(ScreenshotWidth) * ScreenshotHeight);
    ScaleSharp(frame.data(), size_t(width), size_t(width),
               SharpAxis(width, ScreenshotWidth, MaxPrescaled),
               SharpAxis(height, ScreenshotHeight, MaxPrescaled), scaled.data(),
               size_t(ScreenshotWidth), scratch);
    std::vector<uint8_t> rgb(scaled.size() * 3);
    for (size_t i = 0; i < scaled.size(); ++i) {
        rgb[3 * i] = uint8_t(scaled[i] >> 16);
        rgb[3 * i + 1] = uint8_t(scaled[i] >> 8);
        rgb[3 * i + 2] = uint8_t(scaled[i]);
    }
    png::Picture picture;
    picture.width = ScreenshotWidth;
    picture.height = ScreenshotHeight;
    picture.type = png::ColourType::Rgb;
    picture.pixels = rgb.data();
    const std::vector<uint8_t> bytes = png::Encode(picture);
    std::string name, error;
    std::error_code ec;
    if (bytes.empty())
        std::fprintf(stderr, "quorvane: screenshot not saved: the picture did not compress\n");
    else if (WriteNewScreenshot(bytes, name, error))
        std::fprintf(stderr, "Screenshot saved as %s\n",
                     std::filesystem::absolute(name, ec).string().c_str());
    else
        std::fprintf(stderr, "quorvane: screenshot not saved: %s\n", error.c_str());
}

void ToggleFullscreen() {
    state.fullscreen = !state.fullscreen;
    SDL_SetWindowFullscreen(state.window, state.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_ShowCursor(state.fullscreen ? SDL_DISABLE : SDL_ENABLE);
    if (!state.fullscreen && state.windowedWidth > 0) {
        SDL_SetWindowSize(state.window, state.windowedWidth, state.windowedHeight);
        SDL_SetWindowPosition(state.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        state.windowedWidth = state.windowedHeight = 0;
    }
    state.dirty = true;
}

void CloseWindow() {
    if (state.closed) return;
    state.closed = true;
    SDL_HideWindow(state.window);
    SetKeysCanCome(false);
    session::RequestQuit(0);
}

// The display server went away: nothing can be shown or typed any more, and the show ends in
// order as if the window had been closed, with a failure status.
void LoseDisplay() {
    state.displayLost = true;
    state.closed = true;
    SetKeysCanCome(false);
    session::RequestQuit(1);
}

// The keys that type no text: as the BIOS reads them. Printable keys come as text input, which
// knows the keyboard layout.
bool KeyOf(const SDL_Keysym& sym, BiosKey& key) {
    const uint16_t mod = sym.mod;
    const bool ctrl = mod & KMOD_CTRL, alt = mod & KMOD_LALT, shift = mod & KMOD_SHIFT;
    const bool numLock = mod & KMOD_NUM;
    switch (sym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER: key = ctrl ? BiosKey{10, KeyEnter.scan} : KeyEnter; return true;
        case SDLK_ESCAPE: key = KeyEsc; return true;
        case SDLK_BACKSPACE:
            key = ctrl ? BiosKey{127, KeyBackspace.scan} : KeyBackspace;
            return true;
        case SDLK_TAB: key = shift ? BiosKey{0, KeyTab.scan} : KeyTab; return true;
        case SDLK_UP: key = KeyUp; return true;
        case SDLK_DOWN: key = KeyDown; return true;
        case SDLK_LEFT: key = KeyLeft; return true;
        case SDLK_RIGHT: key = KeyRight; return true;
        case SDLK_HOME: key = KeyHome; return true;
        case SDLK_END: key = KeyEnd; return true;
        case SDLK_PAGEUP: key = KeyPageUp; return true;
        case SDLK_PAGEDOWN: key = KeyPageDown; return true;
        case SDLK_INSERT: key = KeyInsert; return true;
        case SDLK_DELETE: key = KeyDelete; return true;
        case SDLK_F12: key = BiosKey{0, ScanF12}; return true;
        default: break;
    }
    if (sym.sym >= SDLK_F1 && sym.sym <= SDLK_F10) {
        key = BiosKey{0, uint8_t(ScanF1 + (sym.sym - SDLK_F1))};
        return true;
    }
    // The keypad's second meaning, with Num Lock off.
    if (!numLock) {
        switch (sym.sym) {
            case SDLK_KP_8: key = KeyUp; return true;
            case SDLK_KP_2: key = KeyDown; return true;
            case SDLK_KP_4: key = KeyLeft; return true;
            case SDLK_KP_6: key = KeyRight; return true;
            case SDLK_KP_7: key = KeyHome; return true;
            case SDLK_KP_1: key = KeyEnd; return true;
            case SDLK_KP_9: key = KeyPageUp; return true;
            case SDLK_KP_3: key = KeyPageDown; return true;
            case SDLK_KP_0: key = KeyInsert; return true;
            case SDLK_KP_PERIOD: key = KeyDelete; return true;
            default: break;
        }
    }
    const bool letter = sym.sym >= SDLK_a && sym.sym <= SDLK_z;
    if (ctrl && !alt && letter) return KeyForControlLetter(char(sym.sym), key);
    if (alt && !ctrl && letter) {
        // Alt with a letter reads as an extended key: 0 and the letter's scan code.
        KeyForCharacter(char(sym.sym), key);
        key.ascii = 0;
        return true;
    }
    return false;
}

void OnKeyDown(const SDL_KeyboardEvent& e) {
    const uint16_t mod = e.keysym.mod;
    if (e.keysym.sym == SDLK_PAUSE) {
        if (!e.repeat) player::TogglePause();
        state.suppressText = true;
        return;
    }
    if ((e.keysym.sym == SDLK_RETURN && (mod & KMOD_ALT)) || e.keysym.sym == SDLK_F11) {
        if (!e.repeat) ToggleFullscreen();
        state.suppressText = true;
        return;
    }
    if (e.keysym.sym == SDLK_F12) {
        if (!e.repeat) SaveScreenshot();
        state.suppressText = true;
        return;
    }
    state.suppressText = (mod & (KMOD_CTRL | KMOD_LALT)) != 0;
    BiosKey key;
    if (KeyOf(e.keysym, key)) PressKey(key);
}

void OnText(const char* text) {
    if (state.suppressText) {
        state.suppressText = false;
        return;
    }
    const std::string_view s(text);
    size_t pos = 0;
    char32_t c = 0;
    BiosKey key;
    while (DecodeUtf8(s, pos, c))
        if (KeyForUnicode(c, key)) PressKey(key);
}

void HandleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_QUIT: CloseWindow(); break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                CloseWindow();
            } else {  // exposed, resized, shown: draw again, bars and all
                state.dirty = true;
                state.clearSurface = true;
            }
            break;
        case SDL_KEYDOWN:
            if (!state.closed) OnKeyDown(e.key);
            break;
        case SDL_TEXTINPUT:
            if (!state.closed) OnText(e.text.text);
            break;
        case SDL_SYSWMEVENT: x11::NoteEvent(e.syswm.msg); break;
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET:
            state.frame.Drop();
            state.prescaled.Drop();
            state.dirty = true;
            break;
        default: break;
    }
}

bool DriverShowsWindows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy") return true;
    const char* asked = SDL_getenv("SDL_VIDEODRIVER");
    return asked && name == asked;
}

// Whether the renderer draws with the CPU after all: SDL's own software renderer, or OpenGL
// from a software rasterizer (as on a virtual display or a machine without a graphics driver).
// Such a renderer spends several cores on what the picture needs.
bool RasterizesInSoftware(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || !info.name) return false;
    const std::string name = info.name;
    if (name == "software") return true;
    if (name.rfind("opengl", 0) != 0) return false;
    // The renderer's context is the current one.
    using GetString = const unsigned char* (*)(unsigned int);
    constexpr unsigned int GlRenderer = 0x1F01;
    const auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const unsigned char* text = getString ? getString(GlRenderer) : nullptr;
    if (!text) return false;
    const std::string gl = Lower(reinterpret_cast<const char*>(text));
    for (const char* rasterizer : {"llvmpipe", "softpipe", "software rasterizer", "swrast"})
        if (gl.find(rasterizer) != std::string::npos) return true;
    return false;
}

// Whether a graphics card will draw for the window, decided before any renderer is made: one that
// turns out to run on a software rasterizer has cost a GL context, its threads and tens of MB by
// the time it can be dropped. SDL_RENDER_DRIVER=software asks for the window's own scaling.
bool GraphicsCardDraws() {
    const char* asked = SDL_GetHint(SDL_HINT_RENDER_DRIVER);
    if (asked && std::strcmp(asked, "software") == 0) return false;
    return platform::GraphicsDevicePresent() && x11::ServerRendersDirect(state.window);
}

// The window's own pixels, filled here: without a graphics card this is the cheapest way to a
// picture (the display server takes the pixels from shared memory where it can).
bool OpenSoftware() {
    if (!SDL_GetWindowSurface(state.window)) return false;
    state.software = true;
    state.clearSurface = true;
    return true;
}

bool StartVideo(std::string& error) {
    // The window's own pixels are never to be drawn through a renderer of SDL's: SDL decides that
    // when its video starts, and on X11 it would build an OpenGL context to find out.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Windows: the window is sized for the display's scale and drawn in its own pixels, rather
    // than drawn small and blown up, blurred, by the system (the picture's pixels stay sharp).
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_SCALING, "1");
    // The Windows program's own icon (its resource 1) on the window and in the taskbar.
    SDL_SetHint(SDL_HINT_WINDOWS_INTRESOURCE_ICON, "1");
    SDL_SetHint(SDL_HINT_WINDOWS_INTRESOURCE_ICON_SMALL, "1");
    if (!sdl::StartSubsystems(SDL_INIT_VIDEO | SDL_INIT_EVENTS)) {
        error = SDL_GetError();
        return false;
    }
    if (!DriverShowsWindows()) {
        error = "no display answered";
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    return true;
}

}  // namespace

bool VideoOpens() {
    std::string error;
    if (!StartVideo(error)) return false;
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    return true;
}

bool Open(bool fullscreen, std::string& error) {
    state = State{};
    if (!StartVideo(error)) return false;
    // A default that fits the desktop, 4:3.
    int width = DefaultWidth, height = DefaultHeight;
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) desktop = {};
    if (desktop.h > 0 && desktop.h * 9 / 10 < height) {
        height = std::max(240, desktop.h * 9 / 10 / 3 * 3);
        width = height * 4 / 3;
    }
    // Fullscreen from the start is a window made fullscreen, and at the desktop's size: on an X
    // server without a window manager (a bare kiosk session) SDL does not size a fullscreen
    // window but centres it on a black cover, and would draw the screen's picture into a window
    // of the size above, cut off. Leaving fullscreen gives the window above.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    int createWidth = width, createHeight = height;
    if (fullscreen) {
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
        if (desktop.w > 0 && desktop.h > 0) {
            createWidth = desktop.w;
            createHeight = desktop.h;
            state.windowedWidth = width;
            state.windowedHeight = height;
        }
    }
    state.window = SDL_CreateWindow("Quorvane", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                    createWidth, createHeight, flags);
    if (!state.window) {
        error = SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    SDL_SetWindowMinimumSize(state.window, 320, 240);
    x11::CatchErrors(state.window);
    if (GraphicsCardDraws()) {
        state.renderer = SDL_CreateRenderer(state.window, -1,
                                            SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
        // A card that is there but not used (a driver that falls back on a rasterizer).
        if (state.renderer && RasterizesInSoftware(state.renderer)) {
            SDL_DestroyRenderer(state.renderer);
            state.renderer = nullptr;
        }
    }
    if (!state.renderer && !OpenSoftware())
        state.renderer = SDL_CreateRenderer(state.window, -1, SDL_RENDERER_SOFTWARE);
    if (!state.renderer && !state.software) {
        error = SDL_GetError();
        SDL_DestroyWindow(state.window);
        state.window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return false;
    }
    SDL_RendererInfo info;
    if (state.renderer && SDL_GetRendererInfo(state.renderer, &info) == 0)
        state.renderTargets = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
    SDL_StartTextInput();
    state.fullscreen = fullscreen;
    if (fullscreen) SDL_ShowCursor(SDL_DISABLE);
    // The window opens on the screen as it stands before the program starts, as a monitor does
    // when it is switched on, rather than black until the first retrace the program serves.
    ReadFrameNow(*state.shown);
    state.haveFrame = true;
    Present();
    SetKeysCanCome(true);
    return true;
}

void Loop() {
    while (!session::ProgramEnded()) {
        // Returns at once when a frame newer than the shown one is there; with vsync the
        // present below paces the loop, without it this wait does.
        WaitForFrame(state.serial, FrameWaitNanos);
        session::ServiceRequests();
        if (state.displayLost) continue;
        if (x11::ConnectionLost() || x11::WindowDestroyed()) {
            LoseDisplay();
            continue;
        }
        SDL_Event e;
        while (SDL_PollEvent(&e)) HandleEvent(e);
        // Frames go on being taken while the window is hidden, so the wait above still waits.
        if (player::TakeFrameToShow(state.incoming, state.serial) && !state.closed) {
            if (!state.haveFrame || !SamePicture(*state.incoming, *state.shown)) state.dirty = true;
            std::swap(state.incoming, state.shown);
            state.haveFrame = true;
        }
        if (player::TakeOverlay(state.overlay)) state.dirty = true;
        if (state.dirty && !state.closed) {
            state.dirty = false;
            Present();
        }
    }
}

bool DisplayLost() {
    return state.displayLost || x11::ConnectionLost() || x11::WindowDestroyed();
}

void Linger() {
    if (state.closed || DisplayLost()) return;
    SetKeysCanCome(false);
    ReadFrameNow(*state.shown);
    state.haveFrame = true;
    state.overlay.clear();
    state.dirty = true;
    for (;;) {
        if (state.dirty) {
            state.dirty = false;
            Present();
        }
        // Looked for, never waited for: SDL ends a wait on X11 with a message to the window sent
        // over a second connection of its own whenever an event comes in, and the server may take
        // it after the window is destroyed as the screen closes. The error comes back as SDL's
        // video is taken down, when Xlib's own handler, back by then, ends the process over it.
        SDL_Event e;
        if (!SDL_PollEvent(&e)) {
            session::ServiceRequests();
            if (session::QuitCode() >= 0 || x11::ConnectionLost()) return;
            session::WaitForWake(LingerLook);
            continue;
        }
        switch (e.type) {
            case SDL_QUIT: return;
            case SDL_MOUSEBUTTONDOWN: return;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) return;
                state.dirty = true;
                state.clearSurface = true;
                break;
            case SDL_KEYDOWN: {
                const SDL_Keycode k = e.key.keysym.sym;
                if ((k == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT)) || k == SDLK_F11) {
                    if (!e.key.repeat) ToggleFullscreen();
                } else if (k == SDLK_F12) {
                    if (!e.key.repeat) SaveScreenshot();
                } else if (SDL_GetScancodeFromKey(k) < SDL_SCANCODE_LCTRL) {
                    return;  // any key but a modifier alone
                }
                break;
            }
            default: break;
        }
    }
}

void Close() {
    SetKeysCanCome(false);
    // With its display gone SDL's video cannot be taken down: its other connections to the same
    // server would meet the broken link and Xlib would end the process; with its window destroyed
    // from outside, SDL would destroy it again once Xlib's own error handler is back. The
    // process ends soon.
    if (DisplayLost()) return;
    state.frame.Drop();
    state.prescaled.Drop();
    if (state.renderer) SDL_DestroyRenderer(state.renderer);
    if (state.window) SDL_DestroyWindow(state.window);
    state.renderer = nullptr;
    state.window = nullptr;
    SDL_StopTextInput();
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
}

}  // namespace host::window

namespace host {

namespace {

bool OpenWindow(const Settings& settings, std::string& error) {
    if (!window::Open(settings.fullscreen, error)) return false;
    platform::WindowOpened();
    return true;
}
bool Yes() { return true; }

// A window that cannot open leaves the show to the terminal, or to plain output where there is
// none.
const Presenter* InsteadOfTheWindow() {
    return platform::OutputIsTerminal() ? &TerminalPresenter() : &PlainPresenter();
}

constexpr Presenter Window{
    .name = "window",
    .instead = "a window",
    .Open = OpenWindow,
    .Present = window::Loop,
    .Close = window::Close,
    .Linger = window::Linger,
    .TakesFrames = Yes,
    .ShowsTextScreens = Yes,
    .DisplayLost = window::DisplayLost,
    .fallback = InsteadOfTheWindow,
    .sayFallback = true,
};

}  // namespace

const Presenter& WindowPresenter() { return Window; }

}  // namespace host
