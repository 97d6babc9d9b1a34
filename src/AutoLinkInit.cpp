// The JavaScript runtime's door: the Node-API module record of PictavoTurboModule and the exported
// auto-link entry that registers it.
#include "src/PictavoTurboModule.h"
#include "turbomodule/TavrinTurboModule.h"

TAVRIN_TURBO_MODULE_AUTOLINK(pictavo::PictavoTurboModule, "PictavoTurboModule")
