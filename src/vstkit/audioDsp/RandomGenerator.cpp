/*
 * Gives the generator's shared seed its single definition and starting value.
 */
#include "src/vstkit/audioDsp/RandomGenerator.h"

std::atomic<uint32_t> RandomGenerator::randseed{568731u};
