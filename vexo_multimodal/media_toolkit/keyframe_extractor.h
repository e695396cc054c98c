// The keyframe-extractor package: BaseKeyframeExtractor.
#pragma once

#include "vexo_multimodal/media_toolkit/keyframe_extractor/base_keyframe_extractor.h"
