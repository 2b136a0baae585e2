// Effect API: commands, error codes, flags, parameters, worlds and the
// records passed to every command. Only what the plug-in relies on, but each
// record the host and the effect share is declared whole, member for member
// at the host's own offsets; every number here is the host's own value.
#pragma once

#include "A.h"
#include "SPBasic.h"

// These limits leave out the terminating zero, so the arrays that use them add one: a name takes
// 32 bytes and a message 256. A larger limit can push the following members along and trip the
// offset checks at the end.
#define PF_MAX_EFFECT_NAME_LEN 31
#define PF_MAX_EFFECT_PARAM_NAME_LEN 31
#define PF_MAX_PARAM_VALUE_LEN 31
#define PF_MAX_EFFECT_MSG_LEN 255

#define PF_Stage_DEVELOP 0
#define PF_Stage_ALPHA 1
#define PF_Stage_BETA 2
#define PF_Stage_RELEASE 3

#define PF_PLUG_IN_VERSION 13
#define PF_PLUG_IN_SUBVERS 29

// Bit fields of a version word: build 0..8, stage 9..10, bug fix 11..14,
// minor 15..18, the low three bits of the major 19..21 and its next four
// bits 26..29.
enum {
    // Each mask has the width of its field before the shift, so a value is masked first and then
    // moved into place. Reading works the other way round: (word >> 15) & 0xF gives the minor
    // number.
    PF_Vers_BUILD_BITS = 0x1FF,
    PF_Vers_BUILD_SHIFT = 0,
    PF_Vers_STAGE_BITS = 0x3,
    PF_Vers_STAGE_SHIFT = 9,
    PF_Vers_BUGFIX_BITS = 0xF,
    PF_Vers_BUGFIX_SHIFT = 11,
    PF_Vers_SUBVERS_BITS = 0xF,
    PF_Vers_SUBVERS_SHIFT = 15,
    PF_Vers_VERS_BITS = 0x7,
    PF_Vers_VERS_SHIFT = 19,
    PF_Vers_VERS_HIGH_BITS = 0xF,
    PF_Vers_VERS_HIGH_SHIFT = 26,
    // Drops the three low bits of the major number, which have their own field, so that the four
    // bits above them can be stored apart.
    PF_Vers_VERS_LOW_SHIFT = 3,
};

// Packs the parts by masking and shifting, so a part too large for its field wraps silently: a
// minor number of 16 becomes 0, as does a build of 512. The major number has seven bits, up to
// 127. For version 10.1, bug fix 0, stage develop, build 1, the major 10 splits into 1 << 26 and 2
// << 19, the minor adds 1 << 15 and the build adds 1, which makes 68190209.
#define PF_VERSION(vers, subvers, bugvers, stage, build)                                                    \
    ((A_u_long)(((((A_u_long)(vers) >> PF_Vers_VERS_LOW_SHIFT) & PF_Vers_VERS_HIGH_BITS)                  \
                 << PF_Vers_VERS_HIGH_SHIFT) |                                                             \
                (((A_u_long)(vers) & PF_Vers_VERS_BITS) << PF_Vers_VERS_SHIFT) |                           \
                (((A_u_long)(subvers) & PF_Vers_SUBVERS_BITS) << PF_Vers_SUBVERS_SHIFT) |                  \
                (((A_u_long)(bugvers) & PF_Vers_BUGFIX_BITS) << PF_Vers_BUGFIX_SHIFT) |                    \
                (((A_u_long)(stage) & PF_Vers_STAGE_BITS) << PF_Vers_STAGE_SHIFT) |                        \
                (((A_u_long)(build) & PF_Vers_BUILD_BITS) << PF_Vers_BUILD_SHIFT)))

// Codes, indices and flag words are plain integer typedefs, not enum types. That fixes their width
// in the shared records, but the compiler will not notice when one kind is passed for another.
typedef A_long PF_Err;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamValue;
typedef A_long PF_Fixed;
typedef A_char PF_Boolean;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef void *PF_Handle;
typedef struct _PF_ProgressInfo *PF_ProgPtr;  // opaque to the effect

// Zero is the one success value. A cancel shares the number range with the errors, so a plain test
// for non-zero catches it too; code that must tell a cancelled render from a failed one has to
// compare with 517.
enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_INVALID_INDEX = 513,
    PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
    PF_Err_INVALID_CALLBACK = 515,
    PF_Err_BAD_CALLBACK_PARAM = 516,
    PF_Interrupt_CANCEL = 517,
};

typedef A_long PF_Cmd;
// The numbers are part of the binary interface and run from 0 to 24 without a gap. The unused
// entry holds the place of 2; new names must not shift the values after them.
enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_USER_CHANGED_PARAM = 13,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_EVENT = 15,
    PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
    PF_Cmd_COMPLETELY_GENERAL = 17,
    PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
    PF_Cmd_AUDIO_RENDER = 19,
    PF_Cmd_AUDIO_SETUP = 20,
    PF_Cmd_AUDIO_SETDOWN = 21,
    PF_Cmd_ARBITRARY_CALLBACK = 22,
    PF_Cmd_SMART_PRE_RENDER = 23,
    PF_Cmd_SMART_RENDER = 24,
};

typedef A_long PF_OutFlags;
// One bit per flag, to be joined with |: NON_PARAM_VARY with DEEP_COLOR_AWARE gives 0x2000004.
// These bits belong in PF_OutData::out_flags.
enum {
    PF_OutFlag_NONE = 0,
    PF_OutFlag_WIDE_TIME_INPUT = 1 << 1,
    PF_OutFlag_NON_PARAM_VARY = 1 << 2,
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
    PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
};

typedef A_long PF_OutFlags2;
// A second word with its own bit numbering, for PF_OutData::out_flags2. Both flag types are
// A_long, so a bit put in the wrong word compiles and is simply read as another flag.
enum {
    PF_OutFlag2_NONE = 0,
    PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1 << 3,
    PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
    PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
    PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27,
};

typedef A_long PF_ParamType;
// The type decides which member of PF_ParamDefUnion is meaningful, so it must be set together with
// the value and looked at before the union is read.
enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_CUSTOM = 8,
    PF_Param_NO_DATA = 9,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_ARBITRARY_DATA = 11,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14,
    PF_Param_BUTTON = 15,
};

typedef A_long PF_ParamFlags;
enum {
    PF_ParamFlag_RESERVED1 = 1 << 0,
    PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
    PF_ParamFlag_CANNOT_INTERP = 1 << 2,
    PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 5,
    PF_ParamFlag_SUPERVISE = 1 << 6,
    // A second name for bit 5, not a flag of its own: the two cannot be told apart in a stored
    // word, and setting both still gives 32.
    PF_ParamFlag_START_COLLAPSED = PF_ParamFlag_COLLAPSE_TWIRLY,
};

typedef A_long PF_ParamUIFlags;
enum {
    PF_PUI_NONE = 0,
    PF_PUI_TOPIC = 1 << 0,
    PF_PUI_CONTROL = 1 << 1,
    PF_PUI_STD_CONTROL_ONLY = 1 << 2,
    PF_PUI_NO_ECW_UI = 1 << 3,
    PF_PUI_ECW_SEPARATOR = 1 << 4,
    PF_PUI_DISABLED = 1 << 5,
    PF_PUI_INVISIBLE = 1 << 9,
};

typedef A_long PF_ChangeFlags;
// Goes into PF_ParamDef::uu.change_flags, which lies over the parameter's id.
enum { PF_ChangeFlag_NONE = 0, PF_ChangeFlag_CHANGED_VALUE = 1 << 0 };

// Sixteen bits wide on purpose of layout: with the 16-bit precision before it, it fills the four
// bytes up to fs_flags in PF_FloatSliderDef.
typedef A_short PF_ValueDisplayFlags;
enum { PF_ValueDisplayFlag_NONE = 0, PF_ValueDisplayFlag_PERCENT = 1 << 0, PF_ValueDisplayFlag_PIXEL = 1 << 1 };

typedef A_u_long PF_FSliderFlags;
typedef A_short PF_Precision;

// A ratio num / den, such as 1 / 2 for half size. The numerator is signed and the denominator
// unsigned, so an integer division first converts both to unsigned: -1 / 2 would give 2147483647.
// Convert to floating point before dividing, and check for a zero den.
typedef struct PF_RationalScale {
    A_long num;
    A_u_long den;
} PF_RationalScale;

typedef struct PF_LRect {
    A_long left, top, right, bottom;
} PF_LRect;
typedef PF_LRect PF_Rect;
typedef PF_LRect PF_UnionableRect;

typedef A_long PF_WorldFlags;
// Untyped because 8-bit, 16-bit and float frames share one world record. Code must choose the
// pixel type from the frame's depth before it casts.
typedef void *PF_PixelPtr;

// A frame of pixels owned by the host. Pixels are stored alpha, red, green,
// blue; rows are rowbytes apart.
typedef struct PF_LayerDef {
    void *reserved0;
    void *reserved1;
    PF_WorldFlags world_flags;
    PF_PixelPtr data;
    // Counted in bytes, not pixels, and not to be derived from width, as rows may carry padding.
    // With rowbytes 416, the 8-bit pixel at x = 3, y = 2 lies 2 * 416 + 3 * 4 = 844 bytes after
    // data. Widen y * rowbytes to 64 bits: 32768 rows of 65536 bytes already overflow A_long.
    A_long rowbytes;
    A_long width;
    A_long height;
    // Ends at byte 60, so four bytes of padding follow before the pointer at 64.
    PF_UnionableRect extent_hint;
    void *platform_ref;
    A_long reserved_long1;
    void *reserved_long4;
    PF_RationalScale pix_aspect_ratio;
    void *reserved_long2;
    A_long origin_x;
    A_long origin_y;
    A_long reserved_long3;
    A_long dephault;
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

// The three pixel types differ only in channel width and take 4, 8 and 16 bytes. The member order
// is the order in memory, with alpha first, so it must not be rearranged.
typedef struct PF_Pixel {
    A_u_char alpha, red, green, blue;
} PF_Pixel;
typedef PF_Pixel PF_Pixel8;
typedef struct PF_Pixel16 {
    A_u_short alpha, red, green, blue;
} PF_Pixel16;
typedef struct PF_PixelFloat {
    PF_FpShort alpha, red, green, blue;
} PF_PixelFloat;
typedef PF_PixelFloat PF_Pixel32;

#define PF_MAX_CHAN8 255
// Full scale for 16-bit channels is 32768, not 65535, so a change of depth has to scale and not
// just shift: 128 of 255 becomes 128 * 32768 / 255, about 16448. The value does not fit a signed
// 16-bit integer, which is why the channels are unsigned.
#define PF_MAX_CHAN16 32768

typedef struct PF_FloatSliderDef {
    PF_FpLong value;
    PF_FpLong phase;
    A_char value_desc[PF_MAX_PARAM_VALUE_LEN + 1];
    PF_FpShort valid_min, valid_max;
    PF_FpShort slider_min, slider_max;
    // Stored as float while value is double. A default of 0.1 reads back as about 0.10000000149,
    // so an exact comparison with a value of 0.1 fails.
    PF_FpShort dephault;
    A_short precision;
    PF_ValueDisplayFlags display_flags;
    PF_FSliderFlags fs_flags;
    PF_FpShort curve_tolerance;
    PF_Boolean useExponent;
    PF_FpShort exponent;
} PF_FloatSliderDef;

typedef struct PF_CheckBoxDef {
    PF_ParamValue value;
    PF_Boolean dephault;
    A_char reserved;
    A_short reserved1;
    union {
        // The record holds only the address of the text. Its length is nowhere stored, so the text
        // must end in a zero.
        const A_char *nameptr;
    } u;
} PF_CheckBoxDef;

typedef struct PF_PopupDef {
    PF_ParamValue value;
    // A 16-bit count beside a 32-bit value: the two shorts fill bytes 4 to 7, so the pointer lands
    // at 8 without padding.
    A_short num_choices;
    A_short dephault;
    union {
        const A_char *namesptr;
    } u;
} PF_PopupDef;

// The value of a parameter, by its type. The effect reads and writes only
// layers, float sliders, checkboxes and popups; the other kinds are kept as
// their sizes.
typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    A_u_char sd[88];
    A_u_char fd[92];
    A_u_char ad[16];
    PF_CheckBoxDef bd;
    A_u_char cd[8];
    A_u_char td[20];
    PF_PopupDef pd;
    PF_FloatSliderDef fs_d;
    A_u_char arb_d[32];
    A_u_char path_d[12];
    A_u_char button_d[16];
    A_u_char point3d_d[64];
} PF_ParamDefUnion;

// The record has one size for every parameter type, as the union takes its full size even for a
// checkbox. PF_ParamList is an array of pointers, not of records, so the value of parameter i is
// reached through params[i]->u.
typedef struct PF_ParamDef {
    // Both names share the same four bytes, so setting change_flags overwrites the id. Which one
    // applies depends on where the record is being used.
    union {
        A_long id;
        PF_ChangeFlags change_flags;
    } uu;
    PF_ParamUIFlags ui_flags;
    A_short ui_width;
    A_short ui_height;
    PF_ParamType param_type;
    A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    A_long unused;
    PF_ParamDefUnion u;
} PF_ParamDef, *PF_ParamDefPtr, **PF_ParamList;

typedef struct PF_Point {
    A_long h, v;
} PF_Point;

typedef struct PF_SpecVersion {
    A_short major;
    A_short minor;
} PF_SpecVersion;

// Audio of a layer, held by value in in_data and out_data. The effect does
// no audio: the sound format is kept as its 16 bytes.
typedef struct PF_SoundWorld {
    alignas(8) A_u_char fi[16];
    A_long num_samples;
    void *dataP;
} PF_SoundWorld;

// Interaction callbacks, with the effect reference as first argument.
typedef struct PF_InteractCallbacks {
    // The caller supplies the record, and the same record goes back through checkin_param, so it
    // has to stay in place between the two calls. A time is what_time / time_scale seconds: 50 at
    // a scale of 25 is 2 seconds.
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef *param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef *param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDefPtr def);
    PF_Err (*abort)(PF_ProgPtr effect_ref);
    // These five slots keep their places in the table without a true signature. Before one is
    // called it needs its real type, since a call through A_UnusedFunc would pass no arguments.
    A_UnusedFunc progress;
    A_UnusedFunc register_ui;
    A_UnusedFunc checkout_layer_audio;
    A_UnusedFunc checkin_layer_audio;
    A_UnusedFunc get_audio_data;
    void *reserved_str[3];
    void *reserved[10];
} PF_InteractCallbacks;

// Declared only, because PF_InData holds just a pointer to it. Code that calls through utils needs
// the full definition.
struct _PF_UtilCallbacks;

// The interaction table is embedded by value, while the utility table is a pointer. A new member
// in PF_InteractCallbacks would therefore move everything after it here.
typedef struct PF_InData {
    PF_InteractCallbacks inter;
    struct _PF_UtilCallbacks *utils;
    PF_ProgPtr effect_ref;
    A_long quality;
    PF_SpecVersion version;
    A_long serial_num;
    A_long appl_id;
    A_long num_params;
    A_long reserved;
    A_long what_cpu;
    A_long what_fpu;
    // This and the other times are whole numbers in units of 1 / time_scale seconds. Two times
    // compare directly only when they have the same scale.
    A_long current_time;
    A_long time_step;
    A_long total_time;
    A_long local_time_step;
    A_u_long time_scale;
    A_long field;
    PF_Fixed shutter_angle;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long output_origin_x;
    A_long output_origin_y;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_RationalScale pixel_aspect_ratio;
    A_long in_flags;
    // PF_OutData has handles of the same three names, but at other offsets: global_data is at 312
    // here and at 40 there. Both records are 408 bytes, so their size does not reveal a mixed-up
    // pointer.
    PF_Handle global_data;
    PF_Handle sequence_data;
    PF_Handle frame_data;
    A_long start_sampL;
    A_long dur_sampL;
    A_long total_sampL;
    PF_SoundWorld src_snd;
    // The way to the suites, which are acquired by name and version and not stored in this record.
    SPBasicSuite *pica_basicP;
    A_long pre_effect_source_origin_x;
    A_long pre_effect_source_origin_y;
    PF_Fixed shutter_phase;
} PF_InData;

// The name ends at byte 36, so four bytes of padding come before global_data. Another four follow
// dur_sampL, as the sound record must start on a multiple of 8. The second flag word sits at the
// end, far from out_flags.
typedef struct PF_OutData {
    A_u_long my_version;
    A_char name[PF_MAX_EFFECT_NAME_LEN + 1];
    PF_Handle global_data;
    A_long num_params;
    PF_Handle sequence_data;
    A_long flat_sdata_size;
    PF_Handle frame_data;
    A_long width;
    A_long height;
    PF_Point origin;
    PF_OutFlags out_flags;
    A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
    A_long start_sampL;
    A_long dur_sampL;
    PF_SoundWorld dest_snd;
    PF_OutFlags2 out_flags2;
} PF_OutData;

typedef struct PF_UserChangedParamExtra {
    PF_ParamIndex param_index;
} PF_UserChangedParamExtra;

// ---- smart render ---------------------------------------------------------

typedef A_long PF_Field;
typedef A_long PF_ChannelMask;
// One bit per channel, in the order alpha, red, green, blue; 1 + 2 + 4 + 8 gives the 15 that asks
// for all four.
enum { PF_ChannelMask_ALPHA = 1, PF_ChannelMask_RED = 2, PF_ChannelMask_GREEN = 4, PF_ChannelMask_BLUE = 8,
       PF_ChannelMask_ARGB = 15 };

// No member needs more than 4-byte alignment, so the record ends at 44. The three unused bytes
// spell out what would otherwise be padding after the one-byte flag.
typedef struct PF_RenderRequest {
    PF_LRect rect;
    PF_Field field;
    PF_ChannelMask channel_mask;
    PF_Boolean preserve_rgb_of_zero_alpha;
    A_char unused[3];
    A_long reserved[4];
} PF_RenderRequest;

typedef struct PF_CheckoutResult {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_RationalScale par;
    // One byte, followed by three reserved ones that bring ref_width to a multiple of 4.
    PF_Boolean solid;
    PF_Boolean reservedB[3];
    A_long ref_width;
    A_long ref_height;
    A_long reserved[6];
} PF_CheckoutResult;

typedef A_short PF_RenderOutputFlags;
enum { PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS = 0x1, PF_RenderOutputFlag_GPU_RENDER_POSSIBLE = 0x2 };

// Receives only the data pointer, with no effect reference or callbacks, so whatever the cleanup
// needs must be reachable from the data itself.
typedef void (*PF_DeleteSmartRenderDataFunc)(void *pre_render_data);

typedef struct PF_PreRenderInput {
    PF_RenderRequest output_request;
    // The depth tells which pixel type the frames use: 8 for PF_Pixel8, 16 for PF_Pixel16 and 32
    // for PF_PixelFloat.
    A_short bitdepth;
    const void *gpu_data;
    A_long what_gpu;
    A_u_long device_index;
} PF_PreRenderInput;

typedef struct PF_PreRenderOutput {
    PF_LRect result_rect;
    PF_LRect max_result_rect;
    PF_Boolean solid;
    PF_Boolean reserved;
    PF_RenderOutputFlags flags;
    // Carries state from the pre-render to the render, where it arrives as
    // PF_SmartRenderInput::pre_render_data. The function beside it frees it, so it should point to
    // memory that outlives the pre-render call, not to a local variable.
    void *pre_render_data;
    PF_DeleteSmartRenderDataFunc delete_pre_render_data_func;
} PF_PreRenderOutput;

typedef struct PF_PreRenderCallbacks {
    // index picks the layer parameter, while checkout_idL names this one checkout. The same layer
    // can thus be requested at two times under two ids. Pixels are later asked for by id alone, so
    // an id used twice would leave it unclear which request is meant.
    PF_Err (*checkout_layer)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long checkout_idL,
                             const PF_RenderRequest *req, A_long what_time, A_long time_step,
                             A_u_long time_scale, PF_CheckoutResult *checkout_result);
    A_UnusedFunc GuidMixInPtr;
} PF_PreRenderCallbacks;

typedef struct PF_PreRenderExtra {
    PF_PreRenderInput *input;
    PF_PreRenderOutput *output;
    PF_PreRenderCallbacks *cb;
} PF_PreRenderExtra;

// Begins like PF_PreRenderInput, but pre_render_data comes before gpu_data and pushes it from 48
// to 56. The two records cannot be cast into each other.
typedef struct PF_SmartRenderInput {
    PF_RenderRequest output_request;
    A_short bitdepth;
    void *pre_render_data;
    const void *gpu_data;
    A_long what_gpu;
    A_u_long device_index;
} PF_SmartRenderInput;

typedef struct PF_SmartRenderCallbacks {
    // Hands back the address of a world through a pointer variable of the caller; no pixels are
    // copied into caller storage. The id must be one given to checkout_layer in the pre-render,
    // since neither layer index nor time is passed here.
    PF_Err (*checkout_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL, PF_EffectWorld **pixels);
    // Ends the use of the pixels fetched under this id, so pointers into that world should not be
    // used afterwards.
    PF_Err (*checkin_layer_pixels)(PF_ProgPtr effect_ref, A_long checkout_idL);
    PF_Err (*checkout_output)(PF_ProgPtr effect_ref, PF_EffectWorld **output);
} PF_SmartRenderCallbacks;

// Has no output record, unlike PF_PreRenderExtra: the frame to write is fetched through
// cb->checkout_output. As a result cb is at 8 here but at 16 there.
typedef struct PF_SmartRenderExtra {
    PF_SmartRenderInput *input;
    PF_SmartRenderCallbacks *cb;
} PF_SmartRenderExtra;

// The 64-bit host reads these records at these byte offsets; a declaration
// that moves a member fails here, before any host loads the module.
static_assert(sizeof(PF_LayerDef) == 120 && alignof(PF_LayerDef) == 8, "PF_LayerDef size");
// Size and offsets are checked separately because each catches what the other misses: two swapped
// members of equal width leave the size as it was, and a small member added at the end may move no
// offset. A change of type that keeps the width, such as signed to unsigned, passes both.
static_assert(offsetof(PF_LayerDef, reserved0) == 0, "PF_LayerDef::reserved0");
// Holds only with 8-byte pointers. A 32-bit build would put this member at 4 and stop here.
static_assert(offsetof(PF_LayerDef, reserved1) == 8, "PF_LayerDef::reserved1");
static_assert(offsetof(PF_LayerDef, world_flags) == 16, "PF_LayerDef::world_flags");
static_assert(offsetof(PF_LayerDef, data) == 24, "PF_LayerDef::data");
static_assert(offsetof(PF_LayerDef, rowbytes) == 32, "PF_LayerDef::rowbytes");
static_assert(offsetof(PF_LayerDef, width) == 36, "PF_LayerDef::width");
static_assert(offsetof(PF_LayerDef, height) == 40, "PF_LayerDef::height");
static_assert(offsetof(PF_LayerDef, extent_hint) == 44, "PF_LayerDef::extent_hint");
static_assert(offsetof(PF_LayerDef, platform_ref) == 64, "PF_LayerDef::platform_ref");
static_assert(offsetof(PF_LayerDef, reserved_long1) == 72, "PF_LayerDef::reserved_long1");
static_assert(offsetof(PF_LayerDef, reserved_long4) == 80, "PF_LayerDef::reserved_long4");
static_assert(offsetof(PF_LayerDef, pix_aspect_ratio) == 88, "PF_LayerDef::pix_aspect_ratio");
static_assert(offsetof(PF_LayerDef, reserved_long2) == 96, "PF_LayerDef::reserved_long2");
static_assert(offsetof(PF_LayerDef, origin_x) == 104, "PF_LayerDef::origin_x");
static_assert(offsetof(PF_LayerDef, origin_y) == 108, "PF_LayerDef::origin_y");
static_assert(offsetof(PF_LayerDef, reserved_long3) == 112, "PF_LayerDef::reserved_long3");
static_assert(offsetof(PF_LayerDef, dephault) == 116, "PF_LayerDef::dephault");
// The last float ends at 88, already a multiple of 8, so no padding follows. Three bytes of
// padding lie between useExponent at 80 and exponent at 84.
static_assert(sizeof(PF_FloatSliderDef) == 88 && alignof(PF_FloatSliderDef) == 8, "PF_FloatSliderDef size");
static_assert(offsetof(PF_FloatSliderDef, value) == 0, "PF_FloatSliderDef::value");
static_assert(offsetof(PF_FloatSliderDef, phase) == 8, "PF_FloatSliderDef::phase");
static_assert(offsetof(PF_FloatSliderDef, value_desc) == 16, "PF_FloatSliderDef::value_desc");
static_assert(offsetof(PF_FloatSliderDef, valid_min) == 48, "PF_FloatSliderDef::valid_min");
static_assert(offsetof(PF_FloatSliderDef, valid_max) == 52, "PF_FloatSliderDef::valid_max");
static_assert(offsetof(PF_FloatSliderDef, slider_min) == 56, "PF_FloatSliderDef::slider_min");
static_assert(offsetof(PF_FloatSliderDef, slider_max) == 60, "PF_FloatSliderDef::slider_max");
static_assert(offsetof(PF_FloatSliderDef, dephault) == 64, "PF_FloatSliderDef::dephault");
static_assert(offsetof(PF_FloatSliderDef, precision) == 68, "PF_FloatSliderDef::precision");
static_assert(offsetof(PF_FloatSliderDef, display_flags) == 70, "PF_FloatSliderDef::display_flags");
static_assert(offsetof(PF_FloatSliderDef, fs_flags) == 72, "PF_FloatSliderDef::fs_flags");
static_assert(offsetof(PF_FloatSliderDef, curve_tolerance) == 76, "PF_FloatSliderDef::curve_tolerance");
static_assert(offsetof(PF_FloatSliderDef, useExponent) == 80, "PF_FloatSliderDef::useExponent");
static_assert(offsetof(PF_FloatSliderDef, exponent) == 84, "PF_FloatSliderDef::exponent");
static_assert(sizeof(PF_CheckBoxDef) == 16 && alignof(PF_CheckBoxDef) == 8, "PF_CheckBoxDef size");
static_assert(offsetof(PF_CheckBoxDef, value) == 0, "PF_CheckBoxDef::value");
static_assert(offsetof(PF_CheckBoxDef, dephault) == 4, "PF_CheckBoxDef::dephault");
static_assert(offsetof(PF_CheckBoxDef, reserved) == 5, "PF_CheckBoxDef::reserved");
static_assert(offsetof(PF_CheckBoxDef, reserved1) == 6, "PF_CheckBoxDef::reserved1");
static_assert(offsetof(PF_CheckBoxDef, u) == 8, "PF_CheckBoxDef::u");
static_assert(sizeof(PF_PopupDef) == 16 && alignof(PF_PopupDef) == 8, "PF_PopupDef size");
static_assert(offsetof(PF_PopupDef, value) == 0, "PF_PopupDef::value");
static_assert(offsetof(PF_PopupDef, num_choices) == 4, "PF_PopupDef::num_choices");
static_assert(offsetof(PF_PopupDef, dephault) == 6, "PF_PopupDef::dephault");
static_assert(offsetof(PF_PopupDef, u) == 8, "PF_PopupDef::u");
// The size is that of PF_LayerDef, so a change to that record shows up here and in PF_ParamDef as
// well.
static_assert(sizeof(PF_ParamDefUnion) == 120 && alignof(PF_ParamDefUnion) == 8, "PF_ParamDefUnion size");
// The sum of the 56 bytes before the union and its 120.
static_assert(sizeof(PF_ParamDef) == 176 && alignof(PF_ParamDef) == 8, "PF_ParamDef size");
static_assert(offsetof(PF_ParamDef, uu) == 0, "PF_ParamDef::uu");
static_assert(offsetof(PF_ParamDef, ui_flags) == 4, "PF_ParamDef::ui_flags");
static_assert(offsetof(PF_ParamDef, ui_width) == 8, "PF_ParamDef::ui_width");
static_assert(offsetof(PF_ParamDef, ui_height) == 10, "PF_ParamDef::ui_height");
static_assert(offsetof(PF_ParamDef, param_type) == 12, "PF_ParamDef::param_type");
static_assert(offsetof(PF_ParamDef, name) == 16, "PF_ParamDef::name");
static_assert(offsetof(PF_ParamDef, flags) == 48, "PF_ParamDef::flags");
static_assert(offsetof(PF_ParamDef, unused) == 52, "PF_ParamDef::unused");
static_assert(offsetof(PF_ParamDef, u) == 56, "PF_ParamDef::u");
// The last member ends at 404, and the size is rounded up to 408 for the 8-byte alignment.
static_assert(sizeof(PF_InData) == 408 && alignof(PF_InData) == 8, "PF_InData size");
static_assert(offsetof(PF_InData, inter) == 0, "PF_InData::inter");
static_assert(offsetof(PF_InData, utils) == 176, "PF_InData::utils");
static_assert(offsetof(PF_InData, effect_ref) == 184, "PF_InData::effect_ref");
static_assert(offsetof(PF_InData, quality) == 192, "PF_InData::quality");
static_assert(offsetof(PF_InData, version) == 196, "PF_InData::version");
static_assert(offsetof(PF_InData, serial_num) == 200, "PF_InData::serial_num");
static_assert(offsetof(PF_InData, appl_id) == 204, "PF_InData::appl_id");
static_assert(offsetof(PF_InData, num_params) == 208, "PF_InData::num_params");
static_assert(offsetof(PF_InData, reserved) == 212, "PF_InData::reserved");
static_assert(offsetof(PF_InData, what_cpu) == 216, "PF_InData::what_cpu");
static_assert(offsetof(PF_InData, what_fpu) == 220, "PF_InData::what_fpu");
static_assert(offsetof(PF_InData, current_time) == 224, "PF_InData::current_time");
static_assert(offsetof(PF_InData, time_step) == 228, "PF_InData::time_step");
static_assert(offsetof(PF_InData, total_time) == 232, "PF_InData::total_time");
static_assert(offsetof(PF_InData, local_time_step) == 236, "PF_InData::local_time_step");
static_assert(offsetof(PF_InData, time_scale) == 240, "PF_InData::time_scale");
static_assert(offsetof(PF_InData, field) == 244, "PF_InData::field");
static_assert(offsetof(PF_InData, shutter_angle) == 248, "PF_InData::shutter_angle");
static_assert(offsetof(PF_InData, width) == 252, "PF_InData::width");
static_assert(offsetof(PF_InData, height) == 256, "PF_InData::height");
static_assert(offsetof(PF_InData, extent_hint) == 260, "PF_InData::extent_hint");
static_assert(offsetof(PF_InData, output_origin_x) == 276, "PF_InData::output_origin_x");
static_assert(offsetof(PF_InData, output_origin_y) == 280, "PF_InData::output_origin_y");
static_assert(offsetof(PF_InData, downsample_x) == 284, "PF_InData::downsample_x");
static_assert(offsetof(PF_InData, downsample_y) == 292, "PF_InData::downsample_y");
static_assert(offsetof(PF_InData, pixel_aspect_ratio) == 300, "PF_InData::pixel_aspect_ratio");
static_assert(offsetof(PF_InData, in_flags) == 308, "PF_InData::in_flags");
static_assert(offsetof(PF_InData, global_data) == 312, "PF_InData::global_data");
static_assert(offsetof(PF_InData, sequence_data) == 320, "PF_InData::sequence_data");
static_assert(offsetof(PF_InData, frame_data) == 328, "PF_InData::frame_data");
static_assert(offsetof(PF_InData, start_sampL) == 336, "PF_InData::start_sampL");
static_assert(offsetof(PF_InData, dur_sampL) == 340, "PF_InData::dur_sampL");
static_assert(offsetof(PF_InData, total_sampL) == 344, "PF_InData::total_sampL");
// Sound starts at 352 and not at 348, where total_sampL ends, because it holds a pointer and needs
// a multiple of 8.
static_assert(offsetof(PF_InData, src_snd) == 352, "PF_InData::src_snd");
static_assert(offsetof(PF_InData, pica_basicP) == 384, "PF_InData::pica_basicP");
static_assert(offsetof(PF_InData, pre_effect_source_origin_x) == 392, "PF_InData::pre_effect_source_origin_x");
static_assert(offsetof(PF_InData, pre_effect_source_origin_y) == 396, "PF_InData::pre_effect_source_origin_y");
static_assert(offsetof(PF_InData, shutter_phase) == 400, "PF_InData::shutter_phase");
static_assert(sizeof(PF_OutData) == 408 && alignof(PF_OutData) == 8, "PF_OutData size");
static_assert(offsetof(PF_OutData, my_version) == 0, "PF_OutData::my_version");
static_assert(offsetof(PF_OutData, name) == 4, "PF_OutData::name");
static_assert(offsetof(PF_OutData, global_data) == 40, "PF_OutData::global_data");
static_assert(offsetof(PF_OutData, num_params) == 48, "PF_OutData::num_params");
static_assert(offsetof(PF_OutData, sequence_data) == 56, "PF_OutData::sequence_data");
static_assert(offsetof(PF_OutData, flat_sdata_size) == 64, "PF_OutData::flat_sdata_size");
static_assert(offsetof(PF_OutData, frame_data) == 72, "PF_OutData::frame_data");
static_assert(offsetof(PF_OutData, width) == 80, "PF_OutData::width");
static_assert(offsetof(PF_OutData, height) == 84, "PF_OutData::height");
static_assert(offsetof(PF_OutData, origin) == 88, "PF_OutData::origin");
static_assert(offsetof(PF_OutData, out_flags) == 96, "PF_OutData::out_flags");
// The 256 bytes of the message run from 100 to 356, where start_sampL follows without padding.
static_assert(offsetof(PF_OutData, return_msg) == 100, "PF_OutData::return_msg");
static_assert(offsetof(PF_OutData, start_sampL) == 356, "PF_OutData::start_sampL");
static_assert(offsetof(PF_OutData, dur_sampL) == 360, "PF_OutData::dur_sampL");
static_assert(offsetof(PF_OutData, dest_snd) == 368, "PF_OutData::dest_snd");
static_assert(offsetof(PF_OutData, out_flags2) == 400, "PF_OutData::out_flags2");
static_assert(sizeof(PF_RenderRequest) == 44 && alignof(PF_RenderRequest) == 4, "PF_RenderRequest size");
static_assert(offsetof(PF_RenderRequest, rect) == 0, "PF_RenderRequest::rect");
static_assert(offsetof(PF_RenderRequest, field) == 16, "PF_RenderRequest::field");
static_assert(offsetof(PF_RenderRequest, channel_mask) == 20, "PF_RenderRequest::channel_mask");
static_assert(offsetof(PF_RenderRequest, preserve_rgb_of_zero_alpha) == 24, "PF_RenderRequest::preserve_rgb_of_zero_alpha");
static_assert(offsetof(PF_RenderRequest, unused) == 25, "PF_RenderRequest::unused");
static_assert(offsetof(PF_RenderRequest, reserved) == 28, "PF_RenderRequest::reserved");
static_assert(sizeof(PF_CheckoutResult) == 76 && alignof(PF_CheckoutResult) == 4, "PF_CheckoutResult size");
static_assert(offsetof(PF_CheckoutResult, result_rect) == 0, "PF_CheckoutResult::result_rect");
static_assert(offsetof(PF_CheckoutResult, max_result_rect) == 16, "PF_CheckoutResult::max_result_rect");
static_assert(offsetof(PF_CheckoutResult, par) == 32, "PF_CheckoutResult::par");
static_assert(offsetof(PF_CheckoutResult, solid) == 40, "PF_CheckoutResult::solid");
static_assert(offsetof(PF_CheckoutResult, reservedB) == 41, "PF_CheckoutResult::reservedB");
static_assert(offsetof(PF_CheckoutResult, ref_width) == 44, "PF_CheckoutResult::ref_width");
static_assert(offsetof(PF_CheckoutResult, ref_height) == 48, "PF_CheckoutResult::ref_height");
static_assert(offsetof(PF_CheckoutResult, reserved) == 52, "PF_CheckoutResult::reserved");
// The 44-byte request and the 2-byte depth end at 46; two bytes of padding bring gpu_data to 48.
static_assert(sizeof(PF_PreRenderInput) == 64 && alignof(PF_PreRenderInput) == 8, "PF_PreRenderInput size");
static_assert(offsetof(PF_PreRenderInput, output_request) == 0, "PF_PreRenderInput::output_request");
static_assert(offsetof(PF_PreRenderInput, bitdepth) == 44, "PF_PreRenderInput::bitdepth");
static_assert(offsetof(PF_PreRenderInput, gpu_data) == 48, "PF_PreRenderInput::gpu_data");
static_assert(offsetof(PF_PreRenderInput, what_gpu) == 56, "PF_PreRenderInput::what_gpu");
static_assert(offsetof(PF_PreRenderInput, device_index) == 60, "PF_PreRenderInput::device_index");
static_assert(sizeof(PF_PreRenderOutput) == 56 && alignof(PF_PreRenderOutput) == 8, "PF_PreRenderOutput size");
static_assert(offsetof(PF_PreRenderOutput, result_rect) == 0, "PF_PreRenderOutput::result_rect");
static_assert(offsetof(PF_PreRenderOutput, max_result_rect) == 16, "PF_PreRenderOutput::max_result_rect");
static_assert(offsetof(PF_PreRenderOutput, solid) == 32, "PF_PreRenderOutput::solid");
static_assert(offsetof(PF_PreRenderOutput, reserved) == 33, "PF_PreRenderOutput::reserved");
// The 16-bit flags fit at 34 only because reserved fills byte 33 after solid.
static_assert(offsetof(PF_PreRenderOutput, flags) == 34, "PF_PreRenderOutput::flags");
static_assert(offsetof(PF_PreRenderOutput, pre_render_data) == 40, "PF_PreRenderOutput::pre_render_data");
static_assert(offsetof(PF_PreRenderOutput, delete_pre_render_data_func) == 48, "PF_PreRenderOutput::delete_pre_render_data_func");
static_assert(sizeof(PF_PreRenderCallbacks) == 16 && alignof(PF_PreRenderCallbacks) == 8, "PF_PreRenderCallbacks size");
static_assert(offsetof(PF_PreRenderCallbacks, checkout_layer) == 0, "PF_PreRenderCallbacks::checkout_layer");
static_assert(offsetof(PF_PreRenderCallbacks, GuidMixInPtr) == 8, "PF_PreRenderCallbacks::GuidMixInPtr");
static_assert(sizeof(PF_PreRenderExtra) == 24 && alignof(PF_PreRenderExtra) == 8, "PF_PreRenderExtra size");
static_assert(offsetof(PF_PreRenderExtra, input) == 0, "PF_PreRenderExtra::input");
static_assert(offsetof(PF_PreRenderExtra, output) == 8, "PF_PreRenderExtra::output");
static_assert(offsetof(PF_PreRenderExtra, cb) == 16, "PF_PreRenderExtra::cb");
static_assert(sizeof(PF_SmartRenderInput) == 72 && alignof(PF_SmartRenderInput) == 8, "PF_SmartRenderInput size");
static_assert(offsetof(PF_SmartRenderInput, output_request) == 0, "PF_SmartRenderInput::output_request");
static_assert(offsetof(PF_SmartRenderInput, bitdepth) == 44, "PF_SmartRenderInput::bitdepth");
static_assert(offsetof(PF_SmartRenderInput, pre_render_data) == 48, "PF_SmartRenderInput::pre_render_data");
static_assert(offsetof(PF_SmartRenderInput, gpu_data) == 56, "PF_SmartRenderInput::gpu_data");
static_assert(offsetof(PF_SmartRenderInput, what_gpu) == 64, "PF_SmartRenderInput::what_gpu");
static_assert(offsetof(PF_SmartRenderInput, device_index) == 68, "PF_SmartRenderInput::device_index");
static_assert(sizeof(PF_SmartRenderCallbacks) == 24 && alignof(PF_SmartRenderCallbacks) == 8, "PF_SmartRenderCallbacks size");
static_assert(offsetof(PF_SmartRenderCallbacks, checkout_layer_pixels) == 0, "PF_SmartRenderCallbacks::checkout_layer_pixels");
static_assert(offsetof(PF_SmartRenderCallbacks, checkin_layer_pixels) == 8, "PF_SmartRenderCallbacks::checkin_layer_pixels");
static_assert(offsetof(PF_SmartRenderCallbacks, checkout_output) == 16, "PF_SmartRenderCallbacks::checkout_output");
// Two pointers and nothing else; the records they point to are checked on their own above.
static_assert(sizeof(PF_SmartRenderExtra) == 16 && alignof(PF_SmartRenderExtra) == 8, "PF_SmartRenderExtra size");
static_assert(offsetof(PF_SmartRenderExtra, input) == 0, "PF_SmartRenderExtra::input");
static_assert(offsetof(PF_SmartRenderExtra, cb) == 8, "PF_SmartRenderExtra::cb");
