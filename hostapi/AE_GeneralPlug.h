// AEGP suites the effect uses: registration with the AEGP layer and the
// working colour space of the effect's composition. Each table is declared
// whole, in the host's order; only the functions the effect calls are typed.
#pragma once

#include "AE_Effect.h"

// Declares the host function tables through which an effect finds the approximate gamma of its
// composition's working colour space. The calls chain through their argument types: registration
// yields a plug-in id, the effect reference yields a layer, the layer yields its composition, and
// id and composition together yield a colour profile whose gamma can be read before the profile is
// disposed. Each table is fetched by its name and version and then called by slot position, so the
// order of the members is the real contract with the host. The assertions at the end pin that
// order to byte offsets at compile time.
typedef A_long AEGP_PluginID;
// Being a plain void pointer, this accepts the address of any object without a cast, so the
// compiler cannot check what is passed as the refcon at registration.
typedef void *AEGP_GlobalRefcon;
// The struct tag has no definition here, so a handle can be stored and passed on but not
// dereferenced or measured. Since the layer and composition handles point to different tags,
// passing one where the other is expected is a compile error in C++, which a shared void pointer
// type would let through.
typedef struct _AEGP_LayerH *AEGP_LayerH;
typedef struct _AEGP_CompH *AEGP_CompH;
// A mutable pointer, as needed by the two calls that create and dispose of a profile. It converts
// implicitly to the const form below, so one variable can serve creation, the gamma query and
// disposal.
typedef struct _AEGP_ColorProfile *AEGP_ColorProfileP;
// The const form marks a call that only reads the profile. A pointer held in this type cannot be
// handed to AEGP_DisposeColorProfile without a cast, so whoever has to dispose of the profile
// should keep the mutable pointer.
typedef const struct _AEGP_ColorProfile *AEGP_ConstColorProfileP;

#define kAEGPUtilitySuite "AEGP Utility Suite"
// The 6 in the macro name and the value 13 are different numbers. The value is what goes to
// AcquireSuite with the suite name, while the 6 matches the struct name AEGP_UtilitySuite6. Name,
// number and struct have to change together, because AcquireSuite returns an untyped pointer and
// the compiler cannot notice a mismatch between the version asked for and the struct it is cast
// to.
#define kAEGPUtilitySuiteVersion6 13

// Thirty-three pointers of 8 bytes, 264 in all. The call compiles to a jump through a fixed
// offset, so a slot that is not called must still be present: dropping one of the first nine would
// make the registration call land on its neighbour.
typedef struct AEGP_UtilitySuite6 {
    // An untyped slot holds its place and nothing more. To start using one, replace its type with
    // the real signature on the same line and leave its position alone; a function pointer has the
    // same size whatever its signature, so the assertions below still hold.
    A_UnusedFunc AEGP_ReportInfo;
    A_UnusedFunc AEGP_ReportInfoUnicode;
    A_UnusedFunc AEGP_GetDriverPluginInitFuncVersion;
    A_UnusedFunc AEGP_GetDriverImplementationVersion;
    A_UnusedFunc AEGP_StartQuietErrors;
    A_UnusedFunc AEGP_EndQuietErrors;
    A_UnusedFunc AEGP_GetLastErrorMessage;
    A_UnusedFunc AEGP_StartUndoGroup;
    A_UnusedFunc AEGP_EndUndoGroup;
    // Tenth slot, so 9 * 8 = 72 bytes into the table. The id is returned through plugin_id and the
    // A_Err result reports success, so the id may be used only after the result has been checked.
    // AEGP_GetNewWorkingSpaceColorProfile takes this id as its first argument, which makes
    // registration the step that must come first.
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char *plugin_name,
                                   AEGP_PluginID *plugin_id);
    A_UnusedFunc AEGP_GetMainHWND;
    A_UnusedFunc AEGP_ShowHideAllFloaters;
    A_UnusedFunc AEGP_PaintPalGetForeColor;
    A_UnusedFunc AEGP_PaintPalGetBackColor;
    A_UnusedFunc AEGP_PaintPalSetForeColor;
    A_UnusedFunc AEGP_PaintPalSetBackColor;
    A_UnusedFunc AEGP_CharPalGetFillColor;
    A_UnusedFunc AEGP_CharPalGetStrokeColor;
    A_UnusedFunc AEGP_CharPalSetFillColor;
    A_UnusedFunc AEGP_CharPalSetStrokeColor;
    A_UnusedFunc AEGP_CharPalIsFillColorUIFrontmost;
    A_UnusedFunc AEGP_ConvertFpLongToHSFRatio;
    A_UnusedFunc AEGP_ConvertHSFRatioToFpLong;
    A_UnusedFunc AEGP_CauseIdleRoutinesToBeCalled;
    A_UnusedFunc AEGP_GetSuppressInteractiveUI;
    A_UnusedFunc AEGP_WriteToOSConsole;
    A_UnusedFunc AEGP_WriteToDebugLog;
    A_UnusedFunc AEGP_IsScriptingAvailable;
    A_UnusedFunc AEGP_ExecuteScript;
    A_UnusedFunc AEGP_HostIsActivated;
    A_UnusedFunc AEGP_GetPluginPlatformRef;
    A_UnusedFunc AEGP_UpdateFontList;
    A_UnusedFunc AEGP_GetPluginPaths;
} AEGP_UtilitySuite6;

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
// Here the number in the macro name and the value agree, unlike the other three suites in this
// header, so the value cannot be derived from the name as a general rule.
#define kAEGPPFInterfaceSuiteVersion1 1

// The bridge from the effect API to the AEGP API: its first slot turns the effect reference that
// the host gives an effect into a layer handle that the layer suite understands.
typedef struct AEGP_PFInterfaceSuite1 {
    // Takes the PF_ProgPtr that identifies the running effect instance and writes the layer
    // through layerPH. The handle is an out parameter, so it means something only when the
    // returned A_Err is zero, and the next call in the chain depends on it.
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH *layerPH);
    A_UnusedFunc AEGP_GetNewEffectForEffect;
    A_UnusedFunc AEGP_ConvertEffectToCompTime;
    A_UnusedFunc AEGP_GetEffectCamera;
    A_UnusedFunc AEGP_GetEffectCameraMatrix;
} AEGP_PFInterfaceSuite1;

#define kAEGPLayerSuite "AEGP Layer Suite"
// The value requested from the host is 15, although the macro and the struct are numbered 9.
// Passing 9 would ask for another revision of the suite, whose table need not match the struct
// below.
#define kAEGPLayerSuiteVersion9 15

// Fifty-three slots, of which one has a signature. The 46 slots after AEGP_GetLayerParentComp do
// not influence where that one sits; they keep the declared table complete, so that its size can
// be asserted and a later slot can be given a type without counting again.
typedef struct AEGP_LayerSuite9 {
    A_UnusedFunc AEGP_GetCompNumLayers;
    A_UnusedFunc AEGP_GetCompLayerByIndex;
    A_UnusedFunc AEGP_GetActiveLayer;
    A_UnusedFunc AEGP_GetLayerIndex;
    A_UnusedFunc AEGP_GetLayerSourceItem;
    A_UnusedFunc AEGP_GetLayerSourceItemID;
    // Seventh slot, at 6 * 8 = 48 bytes. It takes the layer from AEGP_GetEffectLayer and writes
    // the composition that contains it, which is the handle the colour settings suite asks for.
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH *compPH);
    A_UnusedFunc AEGP_GetLayerName;
    A_UnusedFunc AEGP_GetLayerQuality;
    A_UnusedFunc AEGP_SetLayerQuality;
    A_UnusedFunc AEGP_GetLayerFlags;
    A_UnusedFunc AEGP_SetLayerFlag;
    A_UnusedFunc AEGP_IsLayerVideoReallyOn;
    A_UnusedFunc AEGP_IsLayerAudioReallyOn;
    A_UnusedFunc AEGP_GetLayerCurrentTime;
    A_UnusedFunc AEGP_GetLayerInPoint;
    A_UnusedFunc AEGP_GetLayerDuration;
    A_UnusedFunc AEGP_SetLayerInPointAndDuration;
    A_UnusedFunc AEGP_GetLayerOffset;
    A_UnusedFunc AEGP_SetLayerOffset;
    A_UnusedFunc AEGP_GetLayerStretch;
    A_UnusedFunc AEGP_SetLayerStretch;
    A_UnusedFunc AEGP_GetLayerTransferMode;
    A_UnusedFunc AEGP_SetLayerTransferMode;
    A_UnusedFunc AEGP_IsAddLayerValid;
    A_UnusedFunc AEGP_AddLayer;
    A_UnusedFunc AEGP_ReorderLayer;
    A_UnusedFunc AEGP_GetLayerMaskedBounds;
    A_UnusedFunc AEGP_GetLayerObjectType;
    A_UnusedFunc AEGP_IsLayer3D;
    A_UnusedFunc AEGP_IsLayer2D;
    A_UnusedFunc AEGP_IsVideoActive;
    A_UnusedFunc AEGP_IsLayerUsedAsTrackMatte;
    A_UnusedFunc AEGP_DoesLayerHaveTrackMatte;
    A_UnusedFunc AEGP_ConvertCompToLayerTime;
    A_UnusedFunc AEGP_ConvertLayerToCompTime;
    A_UnusedFunc AEGP_GetLayerDancingRandValue;
    A_UnusedFunc AEGP_GetLayerID;
    A_UnusedFunc AEGP_GetLayerToWorldXform;
    A_UnusedFunc AEGP_GetLayerToWorldXformFromView;
    A_UnusedFunc AEGP_SetLayerName;
    A_UnusedFunc AEGP_GetLayerParent;
    A_UnusedFunc AEGP_SetLayerParent;
    A_UnusedFunc AEGP_DeleteLayer;
    A_UnusedFunc AEGP_DuplicateLayer;
    A_UnusedFunc AEGP_GetLayerFromLayerID;
    A_UnusedFunc AEGP_GetLayerLabel;
    A_UnusedFunc AEGP_SetLayerLabel;
    A_UnusedFunc AEGP_GetLayerSamplingQuality;
    A_UnusedFunc AEGP_SetLayerSamplingQuality;
    A_UnusedFunc AEGP_GetTrackMatteLayer;
    A_UnusedFunc AEGP_SetTrackMatte;
    A_UnusedFunc AEGP_RemoveTrackMatte;
} AEGP_LayerSuite9;

// The string begins with PF although the macro and the struct say AEGP. The host looks the suite
// up by this exact text, so changing it to match the identifiers would make the acquisition fail.
#define kAEGPColorSettingsSuite "PF Color Settings Suite"
// Again the requested value, 7, differs from the 6 that the macro and the struct carry.
#define kAEGPColorSettingsSuiteVersion6 7

// Three slots carry signatures, and they belong together: one creates a profile, one reads its
// gamma, one disposes of it. In the table disposal comes before the gamma query, but table order
// says nothing about call order; the profile has to be disposed of last.
typedef struct AEGP_ColorSettingsSuite6 {
    A_UnusedFunc AEGP_GetBlendingTables;
    A_UnusedFunc AEGP_DoesViewHaveColorSpaceXform;
    A_UnusedFunc AEGP_XformWorkingToViewColorSpace;
    // Needs both ends of the preparation: the id from registration and the composition reached
    // through the effect's layer. The profile comes back through a pointer to a pointer and is a
    // new object that the caller owns, so each successful call needs one matching
    // AEGP_DisposeColorProfile.
    A_Err (*AEGP_GetNewWorkingSpaceColorProfile)(AEGP_PluginID aegp_plugin_id, AEGP_CompH compH,
                                                 AEGP_ColorProfileP *color_profilePP);
    A_UnusedFunc AEGP_GetNewColorProfileFromICCProfile;
    A_UnusedFunc AEGP_GetNewICCProfileFromColorProfile;
    A_UnusedFunc AEGP_GetNewColorProfileDescription;
    // Call this on every path after a profile was obtained, also when the gamma query returned an
    // error, or the profile leaks. The pointer is passed by value, so the caller's variable still
    // holds the old address afterwards and must not be used again.
    A_Err (*AEGP_DisposeColorProfile)(AEGP_ColorProfileP color_profileP);
    // Writes one A_FpShort that approximates the profile's curve by a single exponent, so a curve
    // that is not a pure power law is not reproduced exactly. The profile is taken as const and
    // stays with the caller, who still has to dispose of it.
    A_Err (*AEGP_GetColorProfileApproximateGamma)(AEGP_ConstColorProfileP color_profileP,
                                                  A_FpShort *approx_gammaP);
    A_UnusedFunc AEGP_IsRGBColorProfile;
    A_UnusedFunc AEGP_SetWorkingColorSpace;
    A_UnusedFunc AEGP_IsOCIOColorManagementUsed;
    A_UnusedFunc AEGP_GetOCIOConfigurationFile;
    A_UnusedFunc AEGP_GetOCIOConfigurationFilePath;
    // From here to the end the six slots are spelled with the prefix AEGPD_ instead of AEGP_. The
    // assertions use the same spelling, so renaming a member in one place alone does not compile.
    A_UnusedFunc AEGPD_GetOCIOWorkingColorSpace;
    A_UnusedFunc AEGPD_GetOCIODisplayColorSpace;
    A_UnusedFunc AEGPD_IsColorSpaceAwareEffectsEnabled;
    A_UnusedFunc AEGPD_GetLUTInterpolationMethod;
    A_UnusedFunc AEGPD_GetGraphicsWhiteLuminance;
    A_UnusedFunc AEGPD_GetWorkingColorSpaceId;
} AEGP_ColorSettingsSuite6;

// The 64-bit host reads these records at these byte offsets; a declaration
// that moves a member fails here, before any host loads the module.
static_assert(sizeof(AEGP_UtilitySuite6) == 264 && alignof(AEGP_UtilitySuite6) == 8, "AEGP_UtilitySuite6 size");
// Size and offset checks catch different mistakes. Swapping two members leaves the size at 264 but
// breaks their two offsets, while adding a member at the end leaves all offsets intact and breaks
// only the size. Neither sees a wrong parameter list, because all function pointers here are
// equally large; signatures have to be checked by hand.
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_ReportInfo) == 0, "AEGP_UtilitySuite6::AEGP_ReportInfo");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_ReportInfoUnicode) == 8, "AEGP_UtilitySuite6::AEGP_ReportInfoUnicode");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetDriverPluginInitFuncVersion) == 16, "AEGP_UtilitySuite6::AEGP_GetDriverPluginInitFuncVersion");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetDriverImplementationVersion) == 24, "AEGP_UtilitySuite6::AEGP_GetDriverImplementationVersion");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_StartQuietErrors) == 32, "AEGP_UtilitySuite6::AEGP_StartQuietErrors");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_EndQuietErrors) == 40, "AEGP_UtilitySuite6::AEGP_EndQuietErrors");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetLastErrorMessage) == 48, "AEGP_UtilitySuite6::AEGP_GetLastErrorMessage");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_StartUndoGroup) == 56, "AEGP_UtilitySuite6::AEGP_StartUndoGroup");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_EndUndoGroup) == 64, "AEGP_UtilitySuite6::AEGP_EndUndoGroup");
// This offset matters at run time, since the effect calls through it. The value is the number of
// slots in front times the pointer size, 9 * 8 = 72.
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_RegisterWithAEGP) == 72, "AEGP_UtilitySuite6::AEGP_RegisterWithAEGP");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetMainHWND) == 80, "AEGP_UtilitySuite6::AEGP_GetMainHWND");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_ShowHideAllFloaters) == 88, "AEGP_UtilitySuite6::AEGP_ShowHideAllFloaters");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_PaintPalGetForeColor) == 96, "AEGP_UtilitySuite6::AEGP_PaintPalGetForeColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_PaintPalGetBackColor) == 104, "AEGP_UtilitySuite6::AEGP_PaintPalGetBackColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_PaintPalSetForeColor) == 112, "AEGP_UtilitySuite6::AEGP_PaintPalSetForeColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_PaintPalSetBackColor) == 120, "AEGP_UtilitySuite6::AEGP_PaintPalSetBackColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_CharPalGetFillColor) == 128, "AEGP_UtilitySuite6::AEGP_CharPalGetFillColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_CharPalGetStrokeColor) == 136, "AEGP_UtilitySuite6::AEGP_CharPalGetStrokeColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_CharPalSetFillColor) == 144, "AEGP_UtilitySuite6::AEGP_CharPalSetFillColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_CharPalSetStrokeColor) == 152, "AEGP_UtilitySuite6::AEGP_CharPalSetStrokeColor");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_CharPalIsFillColorUIFrontmost) == 160, "AEGP_UtilitySuite6::AEGP_CharPalIsFillColorUIFrontmost");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_ConvertFpLongToHSFRatio) == 168, "AEGP_UtilitySuite6::AEGP_ConvertFpLongToHSFRatio");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_ConvertHSFRatioToFpLong) == 176, "AEGP_UtilitySuite6::AEGP_ConvertHSFRatioToFpLong");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_CauseIdleRoutinesToBeCalled) == 184, "AEGP_UtilitySuite6::AEGP_CauseIdleRoutinesToBeCalled");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetSuppressInteractiveUI) == 192, "AEGP_UtilitySuite6::AEGP_GetSuppressInteractiveUI");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_WriteToOSConsole) == 200, "AEGP_UtilitySuite6::AEGP_WriteToOSConsole");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_WriteToDebugLog) == 208, "AEGP_UtilitySuite6::AEGP_WriteToDebugLog");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_IsScriptingAvailable) == 216, "AEGP_UtilitySuite6::AEGP_IsScriptingAvailable");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_ExecuteScript) == 224, "AEGP_UtilitySuite6::AEGP_ExecuteScript");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_HostIsActivated) == 232, "AEGP_UtilitySuite6::AEGP_HostIsActivated");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetPluginPlatformRef) == 240, "AEGP_UtilitySuite6::AEGP_GetPluginPlatformRef");
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_UpdateFontList) == 248, "AEGP_UtilitySuite6::AEGP_UpdateFontList");
// The last offset and the size confirm each other: 256 + 8 = 264, so nothing follows this slot.
static_assert(offsetof(AEGP_UtilitySuite6, AEGP_GetPluginPaths) == 256, "AEGP_UtilitySuite6::AEGP_GetPluginPaths");
// Five pointers, 5 * 8 = 40. With 4-byte pointers the sum would be 20 and this line would stop the
// build, so the header compiles for 64-bit targets only.
static_assert(sizeof(AEGP_PFInterfaceSuite1) == 40 && alignof(AEGP_PFInterfaceSuite1) == 8, "AEGP_PFInterfaceSuite1 size");
static_assert(offsetof(AEGP_PFInterfaceSuite1, AEGP_GetEffectLayer) == 0, "AEGP_PFInterfaceSuite1::AEGP_GetEffectLayer");
static_assert(offsetof(AEGP_PFInterfaceSuite1, AEGP_GetNewEffectForEffect) == 8, "AEGP_PFInterfaceSuite1::AEGP_GetNewEffectForEffect");
static_assert(offsetof(AEGP_PFInterfaceSuite1, AEGP_ConvertEffectToCompTime) == 16, "AEGP_PFInterfaceSuite1::AEGP_ConvertEffectToCompTime");
static_assert(offsetof(AEGP_PFInterfaceSuite1, AEGP_GetEffectCamera) == 24, "AEGP_PFInterfaceSuite1::AEGP_GetEffectCamera");
static_assert(offsetof(AEGP_PFInterfaceSuite1, AEGP_GetEffectCameraMatrix) == 32, "AEGP_PFInterfaceSuite1::AEGP_GetEffectCameraMatrix");
// 53 * 8 = 424. If a slot is inserted in the middle by mistake, this line fails together with the
// offset of every member behind it; the first failing offset shows where the insertion happened.
static_assert(sizeof(AEGP_LayerSuite9) == 424 && alignof(AEGP_LayerSuite9) == 8, "AEGP_LayerSuite9 size");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetCompNumLayers) == 0, "AEGP_LayerSuite9::AEGP_GetCompNumLayers");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetCompLayerByIndex) == 8, "AEGP_LayerSuite9::AEGP_GetCompLayerByIndex");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetActiveLayer) == 16, "AEGP_LayerSuite9::AEGP_GetActiveLayer");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerIndex) == 24, "AEGP_LayerSuite9::AEGP_GetLayerIndex");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerSourceItem) == 32, "AEGP_LayerSuite9::AEGP_GetLayerSourceItem");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerSourceItemID) == 40, "AEGP_LayerSuite9::AEGP_GetLayerSourceItemID");
// The one offset of this table that the effect's own call relies on: six slots in front, 6 * 8 =
// 48.
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerParentComp) == 48, "AEGP_LayerSuite9::AEGP_GetLayerParentComp");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerName) == 56, "AEGP_LayerSuite9::AEGP_GetLayerName");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerQuality) == 64, "AEGP_LayerSuite9::AEGP_GetLayerQuality");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerQuality) == 72, "AEGP_LayerSuite9::AEGP_SetLayerQuality");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerFlags) == 80, "AEGP_LayerSuite9::AEGP_GetLayerFlags");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerFlag) == 88, "AEGP_LayerSuite9::AEGP_SetLayerFlag");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsLayerVideoReallyOn) == 96, "AEGP_LayerSuite9::AEGP_IsLayerVideoReallyOn");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsLayerAudioReallyOn) == 104, "AEGP_LayerSuite9::AEGP_IsLayerAudioReallyOn");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerCurrentTime) == 112, "AEGP_LayerSuite9::AEGP_GetLayerCurrentTime");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerInPoint) == 120, "AEGP_LayerSuite9::AEGP_GetLayerInPoint");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerDuration) == 128, "AEGP_LayerSuite9::AEGP_GetLayerDuration");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerInPointAndDuration) == 136, "AEGP_LayerSuite9::AEGP_SetLayerInPointAndDuration");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerOffset) == 144, "AEGP_LayerSuite9::AEGP_GetLayerOffset");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerOffset) == 152, "AEGP_LayerSuite9::AEGP_SetLayerOffset");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerStretch) == 160, "AEGP_LayerSuite9::AEGP_GetLayerStretch");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerStretch) == 168, "AEGP_LayerSuite9::AEGP_SetLayerStretch");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerTransferMode) == 176, "AEGP_LayerSuite9::AEGP_GetLayerTransferMode");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerTransferMode) == 184, "AEGP_LayerSuite9::AEGP_SetLayerTransferMode");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsAddLayerValid) == 192, "AEGP_LayerSuite9::AEGP_IsAddLayerValid");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_AddLayer) == 200, "AEGP_LayerSuite9::AEGP_AddLayer");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_ReorderLayer) == 208, "AEGP_LayerSuite9::AEGP_ReorderLayer");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerMaskedBounds) == 216, "AEGP_LayerSuite9::AEGP_GetLayerMaskedBounds");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerObjectType) == 224, "AEGP_LayerSuite9::AEGP_GetLayerObjectType");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsLayer3D) == 232, "AEGP_LayerSuite9::AEGP_IsLayer3D");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsLayer2D) == 240, "AEGP_LayerSuite9::AEGP_IsLayer2D");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsVideoActive) == 248, "AEGP_LayerSuite9::AEGP_IsVideoActive");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_IsLayerUsedAsTrackMatte) == 256, "AEGP_LayerSuite9::AEGP_IsLayerUsedAsTrackMatte");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_DoesLayerHaveTrackMatte) == 264, "AEGP_LayerSuite9::AEGP_DoesLayerHaveTrackMatte");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_ConvertCompToLayerTime) == 272, "AEGP_LayerSuite9::AEGP_ConvertCompToLayerTime");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_ConvertLayerToCompTime) == 280, "AEGP_LayerSuite9::AEGP_ConvertLayerToCompTime");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerDancingRandValue) == 288, "AEGP_LayerSuite9::AEGP_GetLayerDancingRandValue");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerID) == 296, "AEGP_LayerSuite9::AEGP_GetLayerID");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerToWorldXform) == 304, "AEGP_LayerSuite9::AEGP_GetLayerToWorldXform");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerToWorldXformFromView) == 312, "AEGP_LayerSuite9::AEGP_GetLayerToWorldXformFromView");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerName) == 320, "AEGP_LayerSuite9::AEGP_SetLayerName");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerParent) == 328, "AEGP_LayerSuite9::AEGP_GetLayerParent");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerParent) == 336, "AEGP_LayerSuite9::AEGP_SetLayerParent");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_DeleteLayer) == 344, "AEGP_LayerSuite9::AEGP_DeleteLayer");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_DuplicateLayer) == 352, "AEGP_LayerSuite9::AEGP_DuplicateLayer");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerFromLayerID) == 360, "AEGP_LayerSuite9::AEGP_GetLayerFromLayerID");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerLabel) == 368, "AEGP_LayerSuite9::AEGP_GetLayerLabel");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerLabel) == 376, "AEGP_LayerSuite9::AEGP_SetLayerLabel");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetLayerSamplingQuality) == 384, "AEGP_LayerSuite9::AEGP_GetLayerSamplingQuality");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetLayerSamplingQuality) == 392, "AEGP_LayerSuite9::AEGP_SetLayerSamplingQuality");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_GetTrackMatteLayer) == 400, "AEGP_LayerSuite9::AEGP_GetTrackMatteLayer");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_SetTrackMatte) == 408, "AEGP_LayerSuite9::AEGP_SetTrackMatte");
static_assert(offsetof(AEGP_LayerSuite9, AEGP_RemoveTrackMatte) == 416, "AEGP_LayerSuite9::AEGP_RemoveTrackMatte");
// 20 * 8 = 160, with the typed slots at indices 3, 7 and 8.
static_assert(sizeof(AEGP_ColorSettingsSuite6) == 160 && alignof(AEGP_ColorSettingsSuite6) == 8, "AEGP_ColorSettingsSuite6 size");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetBlendingTables) == 0, "AEGP_ColorSettingsSuite6::AEGP_GetBlendingTables");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_DoesViewHaveColorSpaceXform) == 8, "AEGP_ColorSettingsSuite6::AEGP_DoesViewHaveColorSpaceXform");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_XformWorkingToViewColorSpace) == 16, "AEGP_ColorSettingsSuite6::AEGP_XformWorkingToViewColorSpace");
// Index 3, hence 24. A shift by one slot would send the call to a neighbouring function with other
// parameters, and the compiler could not tell.
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetNewWorkingSpaceColorProfile) == 24, "AEGP_ColorSettingsSuite6::AEGP_GetNewWorkingSpaceColorProfile");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetNewColorProfileFromICCProfile) == 32, "AEGP_ColorSettingsSuite6::AEGP_GetNewColorProfileFromICCProfile");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetNewICCProfileFromColorProfile) == 40, "AEGP_ColorSettingsSuite6::AEGP_GetNewICCProfileFromColorProfile");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetNewColorProfileDescription) == 48, "AEGP_ColorSettingsSuite6::AEGP_GetNewColorProfileDescription");
// Index 7, hence 56. Creation and disposal must both reach their proper slots, since a profile
// made by one is released by the other.
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_DisposeColorProfile) == 56, "AEGP_ColorSettingsSuite6::AEGP_DisposeColorProfile");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetColorProfileApproximateGamma) == 64, "AEGP_ColorSettingsSuite6::AEGP_GetColorProfileApproximateGamma");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_IsRGBColorProfile) == 72, "AEGP_ColorSettingsSuite6::AEGP_IsRGBColorProfile");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_SetWorkingColorSpace) == 80, "AEGP_ColorSettingsSuite6::AEGP_SetWorkingColorSpace");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_IsOCIOColorManagementUsed) == 88, "AEGP_ColorSettingsSuite6::AEGP_IsOCIOColorManagementUsed");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetOCIOConfigurationFile) == 96, "AEGP_ColorSettingsSuite6::AEGP_GetOCIOConfigurationFile");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGP_GetOCIOConfigurationFilePath) == 104, "AEGP_ColorSettingsSuite6::AEGP_GetOCIOConfigurationFilePath");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGPD_GetOCIOWorkingColorSpace) == 112, "AEGP_ColorSettingsSuite6::AEGPD_GetOCIOWorkingColorSpace");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGPD_GetOCIODisplayColorSpace) == 120, "AEGP_ColorSettingsSuite6::AEGPD_GetOCIODisplayColorSpace");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGPD_IsColorSpaceAwareEffectsEnabled) == 128, "AEGP_ColorSettingsSuite6::AEGPD_IsColorSpaceAwareEffectsEnabled");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGPD_GetLUTInterpolationMethod) == 136, "AEGP_ColorSettingsSuite6::AEGPD_GetLUTInterpolationMethod");
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGPD_GetGraphicsWhiteLuminance) == 144, "AEGP_ColorSettingsSuite6::AEGPD_GetGraphicsWhiteLuminance");
// Index 19, hence 152, and 152 + 8 gives the asserted size of 160.
static_assert(offsetof(AEGP_ColorSettingsSuite6, AEGPD_GetWorkingColorSpaceId) == 152, "AEGP_ColorSettingsSuite6::AEGPD_GetWorkingColorSpaceId");
