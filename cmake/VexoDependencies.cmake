# Finds every third-party dependency once, as imported targets. All of them are
# Debian packages listed in scripts/debian-packages.txt.
include_guard(GLOBAL)
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)
find_package(ZLIB REQUIRED)
# toml++ (connections.toml of the Snowflake session).
find_package(tomlplusplus REQUIRED)
find_package(pugixml REQUIRED)
vexo_pkg_config(PCRE2 REQUIRED MODULES libpcre2-8)
vexo_pkg_config(LIBMAGIC MODULES libmagic)
if(NOT LIBMAGIC_FOUND)
  find_library(LIBMAGIC_LIBRARY magic REQUIRED)
  add_library(PkgConfig::LIBMAGIC INTERFACE IMPORTED)
  target_link_libraries(PkgConfig::LIBMAGIC INTERFACE ${LIBMAGIC_LIBRARY})
endif()

# asio is header-only and ships no CMake package on Debian.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(vexo_asio INTERFACE)
target_include_directories(vexo_asio SYSTEM INTERFACE ${ASIO_INCLUDE_DIR})
# The same allocator choice in every translation unit, whatever was included
# before asio (otherwise coroutine frames can be freed by the wrong function);
# the installed package hands the same definitions to its users.
# Coroutine frames come from the global operator new and go back to the global
# operator delete: asio's per-thread frame recycling gives the frame a
# class-specific operator new/delete pair, and g++ 12, once it has inlined
# that operator new down to ::operator new but not the delete, reports the
# pair as mismatched (-Wmismatched-new-delete) in whichever coroutine the
# inliner happens to treat so. The recycling saves one malloc per coroutine
# call, nothing next to the work those coroutines await.
target_compile_definitions(vexo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  ASIO_DISABLE_STD_ALIGNED_ALLOC ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
target_link_libraries(vexo_asio INTERFACE Threads::Threads)

if(VEXO_BUILD_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  find_library(HTTPLIB_LIBRARY cpp-httplib)
  add_library(vexo_httplib INTERFACE)
  target_include_directories(vexo_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
  if(HTTPLIB_LIBRARY)
    target_link_libraries(vexo_httplib INTERFACE ${HTTPLIB_LIBRARY})
  endif()
  # Debian's compiled library is built with these; every includer must match
  # them or httplib's types have another layout.
  target_compile_definitions(vexo_httplib INTERFACE
    CPPHTTPLIB_OPENSSL_SUPPORT CPPHTTPLIB_ZLIB_SUPPORT CPPHTTPLIB_BROTLI_SUPPORT)
  target_link_libraries(vexo_httplib INTERFACE Threads::Threads)
endif()
if(VEXO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# iso-codes: the ISO 639 tables of support/langtag are generated from these.
find_file(VEXO_ISO_639_3_JSON iso_639-3.json PATHS /usr/share/iso-codes/json REQUIRED NO_DEFAULT_PATH)
find_file(VEXO_ISO_639_2_JSON iso_639-2.json PATHS /usr/share/iso-codes/json REQUIRED NO_DEFAULT_PATH)

# Audio decoding and encoding (the "audio" extra); MPEG audio is decoded
# with libmpg123 directly (utils/audio_codec).
if(VEXO_WITH_AUDIO)
  vexo_pkg_config(SNDFILE REQUIRED MODULES sndfile)
  vexo_pkg_config(MPG123 REQUIRED MODULES libmpg123)
endif()
