// The retry settings under their utils module path; see platform/vexo_core/retry.h.
#pragma once

#include "platform/vexo_core/retry.h"
