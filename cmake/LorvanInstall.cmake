# cmake --install: the headers, the shared module and its static archive,
# the handle API's library (liblorvan-decoder, shared and static), a CMake
# package (find_package(lorvan): lorvan::lorvan, lorvan::lorvan_static,
# lorvan::lorvan_decoder, lorvan::lorvan_decoder_static) and a pkg-config
# file for each library (lorvan, lorvan-decoder); the same for the encoder
# (include/lorvan/encoder.h, liblorvan-encoder: lorvan::lorvan_encoder,
# lorvan::lorvan_encoder_static, pkg-config lorvan-encoder), installed by
# encoder/CMakeLists.txt's call of lorvan_install_encoder below. Both package files locate the tree relative to
# themselves, so an installed tree can be moved.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LORVAN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lorvan)
set(LORVAN_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

target_include_directories(lorvan INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(lorvan_static INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(lorvan_decoder INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_include_directories(lorvan_decoder_static INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS lorvan lorvan_static lorvan_decoder lorvan_decoder_static EXPORT lorvanTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lorvan/lorvan.h ${PROJECT_SOURCE_DIR}/include/lorvan/decoder.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lorvan)

install(EXPORT lorvanTargets NAMESPACE lorvan:: DESTINATION ${LORVAN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/lorvanConfig.cmake.in
  ${PROJECT_BINARY_DIR}/lorvanConfig.cmake INSTALL_DESTINATION ${LORVAN_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lorvanConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lorvanConfig.cmake ${PROJECT_BINARY_DIR}/lorvanConfigVersion.cmake
  DESTINATION ${LORVAN_CMAKE_DIR})

# prefix= is the way from the .pc file's folder back to the top of the tree.
file(RELATIVE_PATH LORVAN_PC_TO_PREFIX /${LORVAN_PKGCONFIG_DIR} /)
string(REGEX REPLACE "/$" "" LORVAN_PC_TO_PREFIX "${LORVAN_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/lorvan.pc.in ${PROJECT_BINARY_DIR}/lorvan.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/lorvan-decoder.pc.in ${PROJECT_BINARY_DIR}/lorvan-decoder.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lorvan.pc ${PROJECT_BINARY_DIR}/lorvan-decoder.pc
  DESTINATION ${LORVAN_PKGCONFIG_DIR})

# The encoder library, once its targets exist (encoder/CMakeLists.txt).
function(lorvan_install_encoder)
  set_target_properties(lorvan_encoder_shared PROPERTIES EXPORT_NAME lorvan_encoder)
  target_include_directories(lorvan_encoder_shared INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_include_directories(lorvan_encoder_static INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS lorvan_encoder_shared lorvan_encoder_static EXPORT lorvanTargets
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(FILES ${PROJECT_SOURCE_DIR}/include/lorvan/encoder.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lorvan)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/lorvan-encoder.pc.in ${PROJECT_BINARY_DIR}/lorvan-encoder.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/lorvan-encoder.pc DESTINATION ${LORVAN_PKGCONFIG_DIR})
endfunction()
