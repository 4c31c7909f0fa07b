/*
 * Gives the interface's virtual destructor its single out-of-line definition.
 */
#include "src/vstkit/VuMeterProviderInterface.h"

namespace Corvane {

VuMeterProviderInterface::~VuMeterProviderInterface() = default;

}  // namespace Corvane
