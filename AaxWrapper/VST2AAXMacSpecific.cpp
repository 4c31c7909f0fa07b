/*
 * Passes the host's view pointer through unchanged; null stays null.
 */
#include "AaxWrapper/VST2AAXMacSpecific.h"

void* VST2AAXCocoaGetWindowRef(void* nativeView) { return nativeView; }
