#include "modem/simulated_modem.h"
