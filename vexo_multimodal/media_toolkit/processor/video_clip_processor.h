// The video clip family package.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/video_clip_processor/video_clip_processor.h"
