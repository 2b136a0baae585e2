// AEGP suites the effect uses: registration with the AEGP layer and the
// working colour space of the effect's composition. Each table is declared
// whole, in the host's order; only the functions the effect calls are typed.
#pragma once

#include "AE_Effect.h"

typedef A_long AEGP_PluginID;
typedef void *AEGP_GlobalRefcon;
typedef struct _AEGP_LayerH *AEGP_LayerH;
typedef struct _AEGP_CompH *AEGP_CompH;
typedef struct _AEGP_ColorProfile *AEGP_ColorProfileP;
typedef const struct _AEGP_ColorProfile *AEGP_ConstColorProfileP;

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion6 13

typedef struct AEGP_UtilitySuite6 {
    A_UnusedFunc AEGP_ReportInfo;
    A_UnusedFunc AEGP_ReportInfoUnicode;
    A_UnusedFunc AEGP_GetDriverPluginInitFuncVersion;
    A_UnusedFunc AEGP_GetDriverImplementationVersion;
    A_UnusedFunc AEGP_StartQuietErrors;
    A_UnusedFunc AEGP_EndQuietErrors;
    A_UnusedFunc AEGP_GetLastErrorMessage;
    A_UnusedFunc AEGP_StartUndoGroup;
    A_UnusedFunc AEGP_EndUndoGroup;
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
#define kAEGPPFInterfaceSuiteVersion1 1

typedef struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH *layerPH);
    A_UnusedFunc AEGP_GetNewEffectForEffect;
    A_UnusedFunc AEGP_ConvertEffectToCompTime;
    A_UnusedFunc AEGP_GetEffectCamera;
    A_UnusedFunc AEGP_GetEffectCameraMatrix;
} AEGP_PFInterfaceSuite1;

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion9 15

typedef struct AEGP_LayerSuite9 {
    A_UnusedFunc AEGP_GetCompNumLayers;
    A_UnusedFunc AEGP_GetCompLayerByIndex;
    A_UnusedFunc AEGP_GetActiveLayer;
    A_UnusedFunc AEGP_GetLayerIndex;
    A_UnusedFunc AEGP_GetLayerSourceItem;
    A_UnusedFunc AEGP_GetLayerSourceItemID;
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

#define kAEGPColorSettingsSuite "PF Color Settings Suite"
#define kAEGPColorSettingsSuiteVersion6 7

typedef struct AEGP_ColorSettingsSuite6 {
    A_UnusedFunc AEGP_GetBlendingTables;
    A_UnusedFunc AEGP_DoesViewHaveColorSpaceXform;
    A_UnusedFunc AEGP_XformWorkingToViewColorSpace;
    A_Err (*AEGP_GetNewWorkingSpaceColorProfile)(AEGP_PluginID aegp_plugin_id, AEGP_CompH compH,
                                                 AEGP_ColorProfileP *color_profilePP);
    A_UnusedFunc AEGP_GetNewColorProfileFromICCProfile;
    A_UnusedFunc AEGP_GetNewICCProfileFromColorProfile;
    A_UnusedFunc AEGP_GetNewColorProfileDescription;
    A_Err (*AEGP_DisposeColorProfile)(AEGP_ColorProfileP color_profileP);
    A_Err (*AEGP_GetColorProfileApproximateGamma)(AEGP_ConstColorProfileP color_profileP,
                                                  A_FpShort *approx_gammaP);
    A_UnusedFunc AEGP_IsRGBColorProfile;
    A_UnusedFunc AEGP_SetWorkingColorSpace;
    A_UnusedFunc AEGP_IsOCIOColorManagementUsed;
    A_UnusedFunc AEGP_GetOCIOConfigurationFile;
    A_UnusedFunc AEGP_GetOCIOConfigurationFilePath;
    A_UnusedFunc AEGPD_GetOCIOWorkingColorSpace;
    A_UnusedFunc AEGPD_GetOCIODisplayColorSpace;
    A_UnusedFunc AEGPD_IsColorSpaceAwareEffectsEnabled;
    A_UnusedFunc AEGPD_GetLUTInterpolationMethod;
    A_UnusedFunc AEGPD_GetGraphicsWhiteLuminance;
    A_UnusedFunc AEGPD_GetWorkingColorSpaceId;
} AEGP_ColorSettingsSuite6;
