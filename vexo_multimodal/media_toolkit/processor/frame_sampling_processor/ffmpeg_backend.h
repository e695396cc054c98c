// FFmpeg backend for frame sampling: not implemented yet. Nothing is defined
// here and nothing includes this header; when an FFmpeg-based sampler is
// added, its class is declared here and registered under its own key. The
// family's only backend is "gstreamer".
#pragma once
