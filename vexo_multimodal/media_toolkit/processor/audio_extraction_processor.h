// The audio extraction package: the family base AudioExtractionProcessor.
#pragma once

#include "vexo_multimodal/media_toolkit/processor/audio_extraction_processor/base.h"
