# lorvan_cross_build(NAME TOOLCHAIN DIR TARGETS... [BYPRODUCTS FILES...]):
# builds TARGETS of this source tree in DIR with the toolchain file TOOLCHAIN,
# at the including tree's build type and flags, limited to the libraries and
# their hosts. It is built again only when a source of the tree changes (a
# file anywhere but the build folders): an unchanged tree costs no step of it.
include(ExternalProject)

function(lorvan_cross_build_sources out)
  get_property(sources GLOBAL PROPERTY lorvan_cross_build_sources)
  if(NOT sources)
    file(GLOB top LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/*)
    set(sources ${PROJECT_SOURCE_DIR}/CMakeLists.txt)
    foreach(entry IN LISTS top)
      # Build trees (build*/, or any folder that is one) change as they build.
      if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/${entry} AND NOT entry MATCHES "^(build|\\.)" AND
         NOT EXISTS ${PROJECT_SOURCE_DIR}/${entry}/CMakeCache.txt)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${entry}/*)
        list(FILTER found EXCLUDE REGEX "/__pycache__/|\\.pyc$")
        list(APPEND sources ${found})
      endif()
    endforeach()
    set_property(GLOBAL PROPERTY lorvan_cross_build_sources ${sources})
  endif()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(lorvan_cross_build name toolchain dir)
  cmake_parse_arguments(arg "" "" "BYPRODUCTS" ${ARGN})
  set(targets ${arg_UNPARSED_ARGUMENTS})
  set(args
    -DCMAKE_TOOLCHAIN_FILE=${toolchain}
    -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
    -DLORVAN_BUILD_TESTS=OFF -DLORVAN_BUILD_TOOLS=OFF -DLORVAN_BUILD_BENCH=OFF)
  if(CMAKE_BUILD_TYPE)
    string(TOUPPER ${CMAKE_BUILD_TYPE} config)
    list(APPEND args "-DCMAKE_C_FLAGS_${config}=${CMAKE_C_FLAGS_${config}}"
      "-DCMAKE_CXX_FLAGS_${config}=${CMAKE_CXX_FLAGS_${config}}")
  endif()
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(build $(MAKE) ${targets})  # shares the outer make's job slots
  else()
    set(build ${CMAKE_COMMAND} --build ${dir} --target ${targets})
  endif()
  ExternalProject_Add(${name}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${dir}
    CMAKE_ARGS ${args}
    BUILD_COMMAND ${build}
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${arg_BYPRODUCTS})
  lorvan_cross_build_sources(sources)
  ExternalProject_Add_StepDependencies(${name} build ${sources})
endfunction()
