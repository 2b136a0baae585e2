// Parameters: the parameter suite and the names of parameter types and
// properties (our own declarations; see ofxCore.h).
#ifndef PELKO_OFXAPI_PARAM_H
#define PELKO_OFXAPI_PARAM_H

#include "ofxCore.h"

#ifdef __cplusplus
extern "C" {
#endif

// Opaque like the effect handles: in ofx_host.cpp this is the address of a Param, and the set
// handle below is the address of an effect's ParamSet.
typedef struct OfxParamStruct *OfxParamHandle;
typedef struct OfxParamSetStruct *OfxParamSetHandle;

// The value getters and setters are variadic: a double parameter's value
// goes as double (or double * to get), a boolean's and a choice's as int.
typedef struct OfxParameterSuiteV1 {
    // A second definition under a name already in the set fails with kOfxStatErrExists in
    // ofx_host.cpp. The property set returned here is where the plug-in then puts the default, the
    // limits and the label.
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char *paramType, const char *name,
                             OfxPropertySetHandle *propertySet);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char *name, OfxParamHandle *param,
                                OfxPropertySetHandle *propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet, OfxPropertySetHandle *propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle *propHandle);
    // The compiler cannot check what follows the handle. Passing an int * for a double parameter
    // makes the host write eight bytes into four, so the caller has to know the type the parameter
    // was defined with.
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    // time is a named argument and is converted to double as usual, but the value after it is not:
    // a literal 1 for a double parameter is passed as an int and read wrongly, so it has to be
    // written 1.0.
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int *numberOfKeys);
    // nthKey counts from zero in order of time, so valid values end at the number from
    // paramGetNumKeys minus one.
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime *time);
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction, int *index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset, const OfxRangeD *frameRange);
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char *name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

#define kOfxParameterSuite "OfxParameterSuite"
// The type is chosen by one of these strings at definition. It also decides which C type the
// variadic calls read or write.
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeGroup "OfxParamTypeGroup"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropSecret "OfxParamPropSecret"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropParent "OfxParamPropParent"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamPropGroupOpen "OfxParamPropGroupOpen"
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
// The spelling "Persistant" is part of the string both sides match on, so correcting it would make
// the property unknown to the other side.
#define kOfxParamPropPersistant "OfxParamPropPersistant"
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropPageChild "OfxParamPropPageChild"
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"
#define kOfxParamPropCacheInvalidation "OfxParamPropCacheInvalidation"
#define kOfxParamInvalidateAll "OfxParamInvalidateAll"
#define kOfxParamInvalidateValueChange "OfxParamInvalidateValueChange"

#ifdef __cplusplus
}
#endif

#endif
