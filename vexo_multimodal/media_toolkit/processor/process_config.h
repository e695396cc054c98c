// The older path of the per-call settings base. It names the one
// ProcessorProcessConfig type of processor/backends/process_config.h, so a
// record built through this path is accepted wherever that type is.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/backends/process_config.h"
