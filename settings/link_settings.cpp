#include "settings/link_settings.h"

namespace kpz {

LinkSettings linkSettings;

}  // namespace kpz
