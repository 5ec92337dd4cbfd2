#include "protocol/handshake.h"

namespace kpz {

HandshakeState handshakeState;

}  // namespace kpz
