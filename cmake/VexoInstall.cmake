# Installs the library for use from other projects: the headers of
# support/, platform/ and vexo_multimodal/ (test helpers excluded), every
# static library, the exported targets vexo_multimodal::<group> and the
# umbrella vexo_multimodal::vexo_multimodal, a package configuration with its
# version file, and vexo_multimodal.pc.
#
# The installed set is found, not listed: every static or interface library
# of the tree whose name starts with vexo_ is installed, except those of
# testing/, bench/ and examples/ and anything that links a test framework.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

function(_vexo_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(child IN LISTS children)
    _vexo_targets_below("${child}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vexo_mm_image_to_caption -> image_to_caption; vexo_support_value ->
# support_value; vexo_core_retry -> core_retry; vexo_asio -> asio.
function(_vexo_export_name target out)
  string(REGEX REPLACE "^vexo_mm_" "" name "${target}")
  string(REGEX REPLACE "^vexo_" "" name "${name}")
  set(${out} ${name} PARENT_SCOPE)
endfunction()

function(vexo_install)
  _vexo_targets_below("${PROJECT_SOURCE_DIR}" all_targets)
  # vexo_asio and vexo_opencv are made by the dependency files of the top
  # directory or a component file; both are needed by installed targets.
  set(installed)
  foreach(target IN LISTS all_targets)
    if(NOT target MATCHES "^vexo_" OR target MATCHES "^vexo_(testing|bench)_|^vexo_httplib$")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${target} SOURCE_DIR)
    if(dir MATCHES "^${PROJECT_SOURCE_DIR}/(testing|bench|examples)(/|$)")
      continue()
    endif()
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    if(links MATCHES "GTest::|vexo_testing_|vexo_httplib")
      continue()
    endif()
    list(APPEND installed ${target})
  endforeach()

  foreach(target IN LISTS installed)
    _vexo_export_name(${target} name)
    set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
    # Interface libraries declared with the plain source path get the same
    # build/install split as vexo_library's.
    get_target_property(includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
    if(includes)
      list(TRANSFORM includes REPLACE "^${PROJECT_SOURCE_DIR}$"
        "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>;$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
      set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${includes}")
    endif()
  endforeach()

  add_library(vexo_multimodal INTERFACE)
  target_link_libraries(vexo_multimodal INTERFACE ${installed})
  install(TARGETS ${installed} vexo_multimodal EXPORT vexo_multimodalTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(config_dir ${CMAKE_INSTALL_LIBDIR}/cmake/vexo_multimodal)
  install(EXPORT vexo_multimodalTargets NAMESPACE vexo_multimodal:: DESTINATION ${config_dir})

  foreach(tree support platform vexo_multimodal)
    install(DIRECTORY ${PROJECT_SOURCE_DIR}/${tree} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
      FILES_MATCHING PATTERN "*.h"
      PATTERN "*test*" EXCLUDE)
  endforeach()

  # The pkg-config modules the build found, once each, in the order found.
  get_property(pkg_entries GLOBAL PROPERTY VEXO_PKG_CONFIG_DEPENDENCIES)
  list(REMOVE_DUPLICATES pkg_entries)
  # An installed library that links a pkg-config target found some other way
  # would leave the installed package unusable: refuse it here.
  set(recorded_prefixes)
  foreach(entry IN LISTS pkg_entries)
    string(REGEX REPLACE "=.*" "" prefix "${entry}")
    list(APPEND recorded_prefixes ${prefix})
  endforeach()
  foreach(target IN LISTS installed)
    get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    string(REGEX MATCHALL "PkgConfig::[A-Za-z0-9_]+" used "${links}")
    foreach(pkg IN LISTS used)
      string(REPLACE "PkgConfig::" "" prefix "${pkg}")
      if(NOT prefix IN_LIST recorded_prefixes AND NOT prefix STREQUAL "LIBMAGIC")
        message(FATAL_ERROR "${target} links ${pkg}, which was not found with vexo_pkg_config(): "
          "the installed package could not find it again")
      endif()
    endforeach()
  endforeach()
  set(VEXO_PKG_CONFIG_CALLS "")
  set(pc_requires "")
  foreach(entry IN LISTS pkg_entries)
    string(REGEX REPLACE "=.*" "" prefix "${entry}")
    string(REGEX REPLACE "^[^=]*=" "" modules_text "${entry}")
    string(APPEND VEXO_PKG_CONFIG_CALLS
      "if(NOT TARGET PkgConfig::${prefix})\n"
      "  pkg_check_modules(${prefix} REQUIRED QUIET IMPORTED_TARGET GLOBAL ${modules_text})\n"
      "endif()\n")
    string(APPEND pc_requires " ${modules_text}")
  endforeach()

  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vexo_multimodalConfig.cmake.in
    ${PROJECT_BINARY_DIR}/vexo_multimodalConfig.cmake INSTALL_DESTINATION ${config_dir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/vexo_multimodalConfigVersion.cmake
    VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/vexo_multimodalConfig.cmake
    ${PROJECT_BINARY_DIR}/vexo_multimodalConfigVersion.cmake DESTINATION ${config_dir})

  # pkg-config: the archives in one group (their order then does not matter),
  # then the libraries that have no pkg-config module of their own.
  set(pc_libs "")
  foreach(target IN LISTS installed)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      string(APPEND pc_libs " -l${target}")
    endif()
  endforeach()
  set(pc_extra_libs "")
  if(TARGET vexo_opencv)
    get_target_property(opencv_libs vexo_opencv INTERFACE_LINK_LIBRARIES)
    get_target_property(opencv_includes vexo_opencv INTERFACE_INCLUDE_DIRECTORIES)
    foreach(lib IN LISTS opencv_libs)
      string(APPEND pc_extra_libs " ${lib}")
    endforeach()
    set(pc_extra_cflags " -I${opencv_includes}")
  endif()
  if(NOT LIBMAGIC_FOUND)
    string(APPEND pc_extra_libs " -lmagic")
  endif()
  # The find_package dependencies, by the .pc files their Debian packages ship.
  foreach(module fmt spdlog yaml-cpp openssl libcurl zlib pugixml tomlplusplus nlohmann_json)
    string(APPEND pc_requires " ${module}")
  endforeach()
  # The prefix is found from the .pc file's own place, so the installed tree
  # can be moved (or installed with cmake --install --prefix).
  set(VEXO_PC_PREFIX "\${pcfiledir}")
  string(REPLACE "/" ";" libdir_parts "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
  foreach(part IN LISTS libdir_parts)
    string(APPEND VEXO_PC_PREFIX "/..")
  endforeach()
  set(VEXO_PC_REQUIRES "${pc_requires}")
  set(VEXO_PC_LIBS "-Wl,--start-group${pc_libs} -Wl,--end-group${pc_extra_libs} -pthread")
  get_target_property(asio_definitions vexo_asio INTERFACE_COMPILE_DEFINITIONS)
  list(TRANSFORM asio_definitions PREPEND "-D")
  list(JOIN asio_definitions " " asio_cflags)
  set(VEXO_PC_CFLAGS "${asio_cflags}${pc_extra_cflags}")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/vexo_multimodal.pc.in
    ${PROJECT_BINARY_DIR}/vexo_multimodal.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/vexo_multimodal.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
