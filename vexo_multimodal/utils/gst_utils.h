// GStreamer plug-in path set-up: points GST_PLUGIN_PATH at the plug-in folder
// of the environment the process runs in, so plug-ins installed into a Conda
// or virtual environment are found. It matters only before GStreamer is
// initialised; the GStreamer processors call it first when
// VEXO_CONFIGURE_CONDA_GST reads "true".
//
//   vexo_multimodal::utils::configure_gst_plugin_path();
//   // GST_PLUGIN_PATH unset, CONDA_PREFIX=/opt/env with /opt/env/lib/gstreamer-1.0:
//   // logs "Auto-configured GST_PLUGIN_PATH to: /opt/env/lib/gstreamer-1.0" and sets it.
//
// A GST_PLUGIN_PATH that is present (even empty) is never touched. Only
// absolute prefixes are searched: an empty or relative CONDA_PREFIX (or
// installation prefix) would make the search depend on the working directory
// and is skipped. Nothing of GStreamer is included or called here.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/vexo_core/utils/logger.h"

namespace vexo_multimodal::utils {

// The installation prefix searched after CONDA_PREFIX: the build setting
// VEXO_MM_INSTALL_PREFIX (CMAKE_INSTALL_PREFIX unless set otherwise).
std::string_view gst_installation_prefix();

// Fills GST_PLUGIN_PATH with the first existing candidate, in this order:
// CONDA_PREFIX/lib/gstreamer-1.0, CONDA_PREFIX/lib64/gstreamer-1.0, then the
// same two under the installation prefix (tested once when it is the same
// text as CONDA_PREFIX). Leaves it alone when it is present or nothing exists.
void configure_gst_plugin_path();
// The same with another installation prefix (tests).
void configure_gst_plugin_path(std::string_view installation_prefix);

// The module logger, "vexo_multimodal.utils.gst_utils".
std::shared_ptr<vexo_core::Logger> gst_utils_logger();

}  // namespace vexo_multimodal::utils
