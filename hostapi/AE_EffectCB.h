// Utility callbacks the host hands every command through in_data->utils.
#pragma once

#include "AE_Effect.h"

// C library functions the host offers, at their slots in the table.
typedef struct PF_ANSICallbacks {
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
    A_long (*sprintf)(A_char *buffer, const A_char *format, ...);
    A_UnusedFunc strcpy;
    A_UnusedFunc asin;
    A_UnusedFunc acos;
    A_long unused_longA;
} PF_ANSICallbacks;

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
    PF_ANSICallbacks ansi;
    A_UnusedFunc colorCB[8];  // the colour callbacks, eight functions by value
    A_UnusedFunc get_platform_data;
    A_UnusedFunc host_get_handle_size;
    A_UnusedFunc iterate_origin_non_clip_src;
    A_UnusedFunc iterate_generic;
    A_UnusedFunc host_resize_handle;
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

#define PF_SPRINTF (*in_data->utils->ansi.sprintf)
#define PF_COPY(SRC, DST, SRC_RECT, DST_RECT) \
    (*in_data->utils->copy)(in_data->effect_ref, (SRC), (DST), (SRC_RECT), (DST_RECT))
#define PF_ABORT(IN_DATA) (*(IN_DATA)->inter.abort)((IN_DATA)->effect_ref)
#define PF_ADD_PARAM(IN_DATA, INDEX, DEF) (*(IN_DATA)->inter.add_param)((IN_DATA)->effect_ref, (INDEX), (DEF))
#define PF_CHECKOUT_PARAM(IN_DATA, IDX, TIME, STEP, SCALE, PARAM) \
    (*(IN_DATA)->inter.checkout_param)((IN_DATA)->effect_ref, (IDX), (TIME), (STEP), (SCALE), (PARAM))
#define PF_CHECKIN_PARAM(IN_DATA, PARAM) (*(IN_DATA)->inter.checkin_param)((IN_DATA)->effect_ref, (PARAM))
