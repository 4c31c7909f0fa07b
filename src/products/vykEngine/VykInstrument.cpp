#include "src/products/vykEngine/VykInstrument.h"
