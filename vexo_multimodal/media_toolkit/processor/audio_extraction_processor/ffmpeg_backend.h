// FFmpeg backend for audio extraction: not implemented yet. Nothing is
// defined here and nothing includes this header; the family's only backend is
// "gstreamer".
#pragma once
