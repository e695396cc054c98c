// What each optional part of the build (an "extra", as check_optional_packages
// names it) needs, for every text that tells a user how to get it: the CMake
// option that builds it and the Debian packages it takes (those of
// scripts/debian-packages.txt). The GStreamer backends keep theirs beside
// their records (media_toolkit/processor/backends/gst_base_config.h).
//
//   const vexo_core::BuildExtra* extra = vexo_core::find_build_extra("audio");
//   vexo_core::build_hint(*extra);
//   // "Build with -DVEXO_WITH_AUDIO=ON and install the Debian packages
//   //  libsndfile1-dev libsoxr-dev yt-dlp"
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vexo_core {

struct BuildExtra {
  std::string_view name;             // "audio"
  std::string_view build_option;     // "-DVEXO_WITH_AUDIO=ON"
  std::string_view debian_packages;  // separated by blanks; empty: none beyond the core's
};

// The speech engines and audio helpers: libsndfile and libsoxr to build,
// yt-dlp for the video platform's audio.
inline constexpr BuildExtra AUDIO_EXTRA{"audio", "-DVEXO_WITH_AUDIO=ON",
                                        "libsndfile1-dev libsoxr-dev yt-dlp"};
// The routers of platform/vexo_pipeline.
inline constexpr BuildExtra ROUTER_EXTRA{"router", "-DVEXO_WITH_ROUTER=ON", ""};

inline constexpr std::array<BuildExtra, 2> BUILD_EXTRAS{AUDIO_EXTRA, ROUTER_EXTRA};

// The extra named `name`, or nullptr.
constexpr const BuildExtra* find_build_extra(std::string_view name) {
  for (const BuildExtra& extra : BUILD_EXTRAS)
    if (extra.name == name) return &extra;
  return nullptr;
}

// "Build with <option>", then " and install the Debian packages <packages>"
// when it takes any; no full stop.
inline std::string build_hint(const BuildExtra& extra) {
  std::string hint = "Build with " + std::string(extra.build_option);
  if (!extra.debian_packages.empty())
    hint += " and install the Debian packages " + std::string(extra.debian_packages);
  return hint;
}

}  // namespace vexo_core
