/*
 * Defines the settings and run state that the program shares as globals.
 */
#include "driver/link_settings.h"
#include "driver/status_code.h"

namespace kpz {

LinkSettings linkSettings;
RunState runState;

}  // namespace kpz
