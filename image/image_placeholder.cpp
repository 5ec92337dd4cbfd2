/*
 * Defines the shared imageCrcState alone, its CRC starting at 0xFFFF.
 */
#include "image/image_store.h"
namespace kpz {
ImageCrcState imageCrcState;
}
