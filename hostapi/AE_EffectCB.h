// Utility callbacks the host hands every command through in_data->utils.
#pragma once

#include "AE_Effect.h"

// C library functions the host offers, at their slots in the table.
typedef struct PF_ANSICallbacks {
    // Slots are found by position, not by name, so an entry this header never calls still needs
    // its pointer-sized place. The fifteen placeholders from here to tan put sprintf at 15 * 8 =
    // 120; dropping one would make PF_SPRINTF call through a neighbouring slot.
    A_UnusedFunc atan;
    A_UnusedFunc atan2;
    A_UnusedFunc ceil;
    A_UnusedFunc cos;
    A_UnusedFunc exp;
    A_UnusedFunc fabs;
    A_UnusedFunc floor;
    A_UnusedFunc fmod;
    A_UnusedFunc hypot;
    A_UnusedFunc log;
    A_UnusedFunc log10;
    A_UnusedFunc pow;
    A_UnusedFunc sin;
    A_UnusedFunc sqrt;
    A_UnusedFunc tan;
    // The one entry in this table with a real signature, because PF_SPRINTF calls it. No buffer
    // length is passed, so the caller must supply a buffer large enough for the formatted text and
    // its terminating zero.
    A_long (*sprintf)(A_char *buffer, const A_char *format, ...);
    A_UnusedFunc strcpy;
    A_UnusedFunc asin;
    A_UnusedFunc acos;
    // Starts at 152, after nineteen 8-byte pointers, and the struct's 8-byte alignment brings the
    // total to 160. That total matters outside this struct too, since the table is embedded in
    // PF_UtilCallbacks and pushes everything after it along.
    A_long unused_longA;
} PF_ANSICallbacks;

// Like the table above, this one is matched by order and width alone. Giving a placeholder its
// real function pointer type is harmless to the layout, as copy shows, but inserting, removing or
// reordering entries is not.
typedef struct _PF_UtilCallbacks {
    A_UnusedFunc begin_sampling;
    A_UnusedFunc subpixel_sample;
    A_UnusedFunc area_sample;
    A_UnusedFunc get_batch_func_is_deprecated;
    A_UnusedFunc end_sampling;
    A_UnusedFunc composite_rect;
    A_UnusedFunc blend;
    A_UnusedFunc convolve;
    // Copies src into dst; null rectangles mean the whole world.
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld *src, PF_EffectWorld *dst, PF_Rect *src_r,
                   PF_Rect *dst_r);
    A_UnusedFunc fill;
    A_UnusedFunc gaussian_kernel;
    A_UnusedFunc iterate;
    A_UnusedFunc premultiply;
    A_UnusedFunc premultiply_color;
    A_UnusedFunc new_world;
    A_UnusedFunc dispose_world;
    A_UnusedFunc iterate_origin;
    A_UnusedFunc iterate_lut;
    A_UnusedFunc transfer_rect;
    A_UnusedFunc transform_world;
    A_UnusedFunc host_new_handle;
    A_UnusedFunc host_lock_handle;
    A_UnusedFunc host_unlock_handle;
    A_UnusedFunc host_dispose_handle;
    A_UnusedFunc get_callback_addr;
    A_UnusedFunc app;
    // Embedded by value, not through a pointer, which is why PF_SPRINTF reaches it with a dot. It
    // takes up 160 bytes here, so colorCB begins at 208 + 160 = 368.
    PF_ANSICallbacks ansi;
    // An array of eight pointers fills 8 * 8 = 64 bytes, which moves the next member from 368 to
    // 432. A single pointer to a separate table would take 8 bytes and shift all later entries.
    A_UnusedFunc colorCB[8];  // the colour callbacks, eight functions by value
    A_UnusedFunc get_platform_data;
    A_UnusedFunc host_get_handle_size;
    A_UnusedFunc iterate_origin_non_clip_src;
    A_UnusedFunc iterate_generic;
    A_UnusedFunc host_resize_handle;
    // The entries ending in 16 come late in the table, away from the ones without the suffix.
    // Moving fill16 next to fill, for example, would look tidier but would shift every slot
    // between them.
    A_UnusedFunc subpixel_sample16;
    A_UnusedFunc area_sample16;
    A_UnusedFunc fill16;
    A_UnusedFunc premultiply_color16;
    A_UnusedFunc iterate16;
    A_UnusedFunc iterate_origin16;
    A_UnusedFunc iterate_origin_non_clip_src16;
    A_UnusedFunc get_pixel_data8;
    A_UnusedFunc get_pixel_data16;
    A_long reserved;
} PF_UtilCallbacks;

// Takes no parameters, so the argument list written after it goes straight to the variadic
// function: PF_SPRINTF(buf, "%d", 3) becomes (*in_data->utils->ansi.sprintf)(buf, "%d", 3). A
// variable named exactly in_data must be in scope where it is used.
#define PF_SPRINTF (*in_data->utils->ansi.sprintf)
// Also relies on a local in_data, and supplies effect_ref from it. The expression yields the
// PF_Err returned by copy, so the caller can test or store it.
#define PF_COPY(SRC, DST, SRC_RECT, DST_RECT) \
    (*in_data->utils->copy)(in_data->effect_ref, (SRC), (DST), (SRC_RECT), (DST_RECT))
// From here on the macros take the input record as an argument and call through its inter member,
// not through utils. IN_DATA is expanded twice, so pass a plain pointer rather than an expression
// with side effects.
#define PF_ABORT(IN_DATA) (*(IN_DATA)->inter.abort)((IN_DATA)->effect_ref)
#define PF_ADD_PARAM(IN_DATA, INDEX, DEF) (*(IN_DATA)->inter.add_param)((IN_DATA)->effect_ref, (INDEX), (DEF))
// Each successful checkout should be balanced by PF_CHECKIN_PARAM on the same PARAM once the
// caller has finished with it, including on error paths.
#define PF_CHECKOUT_PARAM(IN_DATA, IDX, TIME, STEP, SCALE, PARAM) \
    (*(IN_DATA)->inter.checkout_param)((IN_DATA)->effect_ref, (IDX), (TIME), (STEP), (SCALE), (PARAM))
#define PF_CHECKIN_PARAM(IN_DATA, PARAM) (*(IN_DATA)->inter.checkin_param)((IN_DATA)->effect_ref, (PARAM))

// The 64-bit host reads these records at these byte offsets; a declaration
// that moves a member fails here, before any host loads the module.
static_assert(sizeof(PF_ANSICallbacks) == 160 && alignof(PF_ANSICallbacks) == 8, "PF_ANSICallbacks size");
// The size check alone would miss two pointers that trade places, since the total stays 160.
// Checking each member by name catches that: swapping atan and atan2 fails here and on the next
// line.
static_assert(offsetof(PF_ANSICallbacks, atan) == 0, "PF_ANSICallbacks::atan");
static_assert(offsetof(PF_ANSICallbacks, atan2) == 8, "PF_ANSICallbacks::atan2");
static_assert(offsetof(PF_ANSICallbacks, ceil) == 16, "PF_ANSICallbacks::ceil");
static_assert(offsetof(PF_ANSICallbacks, cos) == 24, "PF_ANSICallbacks::cos");
static_assert(offsetof(PF_ANSICallbacks, exp) == 32, "PF_ANSICallbacks::exp");
static_assert(offsetof(PF_ANSICallbacks, fabs) == 40, "PF_ANSICallbacks::fabs");
static_assert(offsetof(PF_ANSICallbacks, floor) == 48, "PF_ANSICallbacks::floor");
static_assert(offsetof(PF_ANSICallbacks, fmod) == 56, "PF_ANSICallbacks::fmod");
static_assert(offsetof(PF_ANSICallbacks, hypot) == 64, "PF_ANSICallbacks::hypot");
static_assert(offsetof(PF_ANSICallbacks, log) == 72, "PF_ANSICallbacks::log");
static_assert(offsetof(PF_ANSICallbacks, log10) == 80, "PF_ANSICallbacks::log10");
static_assert(offsetof(PF_ANSICallbacks, pow) == 88, "PF_ANSICallbacks::pow");
static_assert(offsetof(PF_ANSICallbacks, sin) == 96, "PF_ANSICallbacks::sin");
static_assert(offsetof(PF_ANSICallbacks, sqrt) == 104, "PF_ANSICallbacks::sqrt");
static_assert(offsetof(PF_ANSICallbacks, tan) == 112, "PF_ANSICallbacks::tan");
static_assert(offsetof(PF_ANSICallbacks, sprintf) == 120, "PF_ANSICallbacks::sprintf");
static_assert(offsetof(PF_ANSICallbacks, strcpy) == 128, "PF_ANSICallbacks::strcpy");
static_assert(offsetof(PF_ANSICallbacks, asin) == 136, "PF_ANSICallbacks::asin");
static_assert(offsetof(PF_ANSICallbacks, acos) == 144, "PF_ANSICallbacks::acos");
static_assert(offsetof(PF_ANSICallbacks, unused_longA) == 152, "PF_ANSICallbacks::unused_longA");
// The tag is used without the struct keyword, so these checks need C++. The figures assume 8-byte
// pointers; a 32-bit build stops here.
static_assert(sizeof(_PF_UtilCallbacks) == 552 && alignof(_PF_UtilCallbacks) == 8, "_PF_UtilCallbacks size");
static_assert(offsetof(_PF_UtilCallbacks, begin_sampling) == 0, "_PF_UtilCallbacks::begin_sampling");
static_assert(offsetof(_PF_UtilCallbacks, subpixel_sample) == 8, "_PF_UtilCallbacks::subpixel_sample");
static_assert(offsetof(_PF_UtilCallbacks, area_sample) == 16, "_PF_UtilCallbacks::area_sample");
static_assert(offsetof(_PF_UtilCallbacks, get_batch_func_is_deprecated) == 24, "_PF_UtilCallbacks::get_batch_func_is_deprecated");
static_assert(offsetof(_PF_UtilCallbacks, end_sampling) == 32, "_PF_UtilCallbacks::end_sampling");
static_assert(offsetof(_PF_UtilCallbacks, composite_rect) == 40, "_PF_UtilCallbacks::composite_rect");
static_assert(offsetof(_PF_UtilCallbacks, blend) == 48, "_PF_UtilCallbacks::blend");
static_assert(offsetof(_PF_UtilCallbacks, convolve) == 56, "_PF_UtilCallbacks::convolve");
static_assert(offsetof(_PF_UtilCallbacks, copy) == 64, "_PF_UtilCallbacks::copy");
static_assert(offsetof(_PF_UtilCallbacks, fill) == 72, "_PF_UtilCallbacks::fill");
static_assert(offsetof(_PF_UtilCallbacks, gaussian_kernel) == 80, "_PF_UtilCallbacks::gaussian_kernel");
static_assert(offsetof(_PF_UtilCallbacks, iterate) == 88, "_PF_UtilCallbacks::iterate");
static_assert(offsetof(_PF_UtilCallbacks, premultiply) == 96, "_PF_UtilCallbacks::premultiply");
static_assert(offsetof(_PF_UtilCallbacks, premultiply_color) == 104, "_PF_UtilCallbacks::premultiply_color");
static_assert(offsetof(_PF_UtilCallbacks, new_world) == 112, "_PF_UtilCallbacks::new_world");
static_assert(offsetof(_PF_UtilCallbacks, dispose_world) == 120, "_PF_UtilCallbacks::dispose_world");
static_assert(offsetof(_PF_UtilCallbacks, iterate_origin) == 128, "_PF_UtilCallbacks::iterate_origin");
static_assert(offsetof(_PF_UtilCallbacks, iterate_lut) == 136, "_PF_UtilCallbacks::iterate_lut");
static_assert(offsetof(_PF_UtilCallbacks, transfer_rect) == 144, "_PF_UtilCallbacks::transfer_rect");
static_assert(offsetof(_PF_UtilCallbacks, transform_world) == 152, "_PF_UtilCallbacks::transform_world");
static_assert(offsetof(_PF_UtilCallbacks, host_new_handle) == 160, "_PF_UtilCallbacks::host_new_handle");
static_assert(offsetof(_PF_UtilCallbacks, host_lock_handle) == 168, "_PF_UtilCallbacks::host_lock_handle");
static_assert(offsetof(_PF_UtilCallbacks, host_unlock_handle) == 176, "_PF_UtilCallbacks::host_unlock_handle");
static_assert(offsetof(_PF_UtilCallbacks, host_dispose_handle) == 184, "_PF_UtilCallbacks::host_dispose_handle");
static_assert(offsetof(_PF_UtilCallbacks, get_callback_addr) == 192, "_PF_UtilCallbacks::get_callback_addr");
static_assert(offsetof(_PF_UtilCallbacks, app) == 200, "_PF_UtilCallbacks::app");
// Twenty-six pointers come first, copy among them, and 26 * 8 = 208.
static_assert(offsetof(_PF_UtilCallbacks, ansi) == 208, "_PF_UtilCallbacks::ansi");
static_assert(offsetof(_PF_UtilCallbacks, colorCB) == 368, "_PF_UtilCallbacks::colorCB");
static_assert(offsetof(_PF_UtilCallbacks, get_platform_data) == 432, "_PF_UtilCallbacks::get_platform_data");
static_assert(offsetof(_PF_UtilCallbacks, host_get_handle_size) == 440, "_PF_UtilCallbacks::host_get_handle_size");
static_assert(offsetof(_PF_UtilCallbacks, iterate_origin_non_clip_src) == 448, "_PF_UtilCallbacks::iterate_origin_non_clip_src");
static_assert(offsetof(_PF_UtilCallbacks, iterate_generic) == 456, "_PF_UtilCallbacks::iterate_generic");
static_assert(offsetof(_PF_UtilCallbacks, host_resize_handle) == 464, "_PF_UtilCallbacks::host_resize_handle");
static_assert(offsetof(_PF_UtilCallbacks, subpixel_sample16) == 472, "_PF_UtilCallbacks::subpixel_sample16");
static_assert(offsetof(_PF_UtilCallbacks, area_sample16) == 480, "_PF_UtilCallbacks::area_sample16");
static_assert(offsetof(_PF_UtilCallbacks, fill16) == 488, "_PF_UtilCallbacks::fill16");
static_assert(offsetof(_PF_UtilCallbacks, premultiply_color16) == 496, "_PF_UtilCallbacks::premultiply_color16");
static_assert(offsetof(_PF_UtilCallbacks, iterate16) == 504, "_PF_UtilCallbacks::iterate16");
static_assert(offsetof(_PF_UtilCallbacks, iterate_origin16) == 512, "_PF_UtilCallbacks::iterate_origin16");
static_assert(offsetof(_PF_UtilCallbacks, iterate_origin_non_clip_src16) == 520, "_PF_UtilCallbacks::iterate_origin_non_clip_src16");
static_assert(offsetof(_PF_UtilCallbacks, get_pixel_data8) == 528, "_PF_UtilCallbacks::get_pixel_data8");
static_assert(offsetof(_PF_UtilCallbacks, get_pixel_data16) == 536, "_PF_UtilCallbacks::get_pixel_data16");
// Fourteen pointers follow colorCB, so this lands at 432 + 14 * 8 = 544, and alignment rounds the
// whole table up to 552. A new member needs its own offset check here as well as an updated size.
static_assert(offsetof(_PF_UtilCallbacks, reserved) == 544, "_PF_UtilCallbacks::reserved");
