// The routers of the pipeline library: the interface and the language-model
// router (the semantic router is in aurelio_semantic_router/).
#pragma once

#include "platform/vexo_pipeline/router/base_router.h"
#include "platform/vexo_pipeline/router/lm_based_router/lm_based_router.h"
