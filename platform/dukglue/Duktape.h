// The script interpreter's public header with this code base's configuration.
// Include this (or dukglue/dukglue.h), never <duktape.h> directly.
#pragma once

#include "platform/dukglue/DuktapeConfig.h"

#include <duktape.h>
