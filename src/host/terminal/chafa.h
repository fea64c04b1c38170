#pragma once
#include <chafa.h>

#include <string>

// libchafa, loaded only when the terminal's pictures need it: a program that never draws in a
// terminal (the window, a recording, --version) does not pay for it and the GLib it brings.
namespace host::terminal {

// The functions the terminal calls, by their names less "chafa_".
#define QUORVANE_CHAFA_FUNCTIONS(X)                                                                \
    X(set_n_threads)                                                                               \
    X(canvas_config_new)                                                                           \
    X(canvas_config_copy) X(canvas_config_unref) X(canvas_config_set_geometry)                     \
        X(canvas_config_set_canvas_mode) X(canvas_config_set_pixel_mode)                           \
            X(canvas_config_set_dither_mode) X(canvas_config_set_preprocessing_enabled)            \
                X(canvas_config_set_work_factor) X(canvas_config_set_symbol_map) X(symbol_map_new) \
                    X(symbol_map_unref) X(symbol_map_add_by_tags) X(symbol_map_add_by_range)       \
                        X(canvas_new) X(canvas_unref) X(canvas_draw_all_pixels)                    \
                            X(canvas_get_char_at) X(canvas_set_char_at) X(canvas_get_colors_at)    \
                                X(canvas_set_colors_at) X(canvas_get_raw_colors_at)                \
                                    X(term_db_get_default) X(term_db_detect) X(term_info_have_seq) \
                                        X(term_info_unref)

struct ChafaLibrary {
#define QUORVANE_CHAFA_MEMBER(name) decltype(&::chafa_##name) name = nullptr;
    QUORVANE_CHAFA_FUNCTIONS(QUORVANE_CHAFA_MEMBER)
#undef QUORVANE_CHAFA_MEMBER
};

// Loads libchafa once and looks its functions up; null, with `error` saying why, where it cannot
// (not installed, or too old to have them all). Thread-safe.
const ChafaLibrary* LoadChafa(std::string& error);
// The library, which LoadChafa has loaded.
const ChafaLibrary& Libchafa();

}  // namespace host::terminal
