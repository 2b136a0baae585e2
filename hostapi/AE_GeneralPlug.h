// AEGP suites the effect uses: registration with the AEGP layer and the
// working colour space of the effect's composition.
#pragma once

#include "AE_Effect.h"

typedef A_long AEGP_PluginID;
typedef void *AEGP_GlobalRefcon;
typedef struct _AEGP_LayerH *AEGP_LayerH;
typedef struct _AEGP_CompH *AEGP_CompH;
typedef struct _AEGP_ColorProfileP *AEGP_ColorProfileP;

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion13 13

typedef struct AEGP_UtilitySuite13 {
    A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char *plugin_name,
                                   AEGP_PluginID *plugin_id);
} AEGP_UtilitySuite13;

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1

typedef struct AEGP_PFInterfaceSuite1 {
    A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH *layerPH);
} AEGP_PFInterfaceSuite1;

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion15 15

typedef struct AEGP_LayerSuite15 {
    A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH *compPH);
} AEGP_LayerSuite15;

#define kPFColorSettingsSuite "PF Color Settings Suite"
#define kPFColorSettingsSuiteVersion7 7

typedef struct AEGP_ColorSettingsSuite7 {
    A_Err (*AEGP_GetNewWorkingSpaceColorProfile)(AEGP_PluginID aegp_plugin_id, AEGP_CompH compH,
                                                 AEGP_ColorProfileP *color_profilePP);
    A_Err (*AEGP_GetColorProfileApproximateGamma)(AEGP_ColorProfileP color_profileP, A_FpShort *approx_gammaP);
    A_Err (*AEGP_DisposeColorProfile)(AEGP_ColorProfileP color_profileP);
} AEGP_ColorSettingsSuite7;
