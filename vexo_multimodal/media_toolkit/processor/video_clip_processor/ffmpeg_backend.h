// FFmpeg backend for video clipping: not implemented yet. Nothing is defined
// here and nothing includes this header; the family's only backend is
// "gstreamer", and building it with "ffmpeg" is a ComponentConfigError.
#pragma once
