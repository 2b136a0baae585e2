// Placeholder until the render driver lands: declares nothing and draws
// nothing, so a host sees an effect that leaves its output as given.
#include "smart_render.h"

namespace pelko {

PF_Err SmartPreRender(PF_InData *, PF_OutData *, PF_PreRenderExtra *) { return PF_Err_NONE; }
PF_Err SmartRender(PF_InData *, PF_OutData *, PF_SmartRenderExtra *) { return PF_Err_NONE; }

}  // namespace pelko
