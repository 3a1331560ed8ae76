# WebAssembly build with Debian's emscripten (web/):
#   cmake -S . -B build-wasm -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-emscripten.cmake
#   cmake --build build-wasm --target lorvan_web    # the page in build-wasm/web/
set(LORVAN_EMSCRIPTEN_TOOLCHAIN /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake
  CACHE FILEPATH "Emscripten's own toolchain file")
include(${LORVAN_EMSCRIPTEN_TOOLCHAIN})

# emcc's optimiser runs under node and finds its modules (acorn) only in
# Debian's node folder: every compile and link gets it, and so does configuring.
set(LORVAN_NODE_PATH /usr/share/nodejs CACHE PATH "Where node finds emcc's JavaScript modules")
set(ENV{NODE_PATH} ${LORVAN_NODE_PATH})
foreach(lang C CXX)
  set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${LORVAN_NODE_PATH})
  set(CMAKE_${lang}_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${LORVAN_NODE_PATH})
endforeach()
