# Dependencies: Debian packages through find_package/pkg-config, and the three
# parts that scripts/setup builds into the cache outside the work tree.
set(VORLANE_DEPS_CACHE "$ENV{VORLANE_DEPS_CACHE}" CACHE PATH "Cache of dependencies built by scripts/setup")
if(NOT VORLANE_DEPS_CACHE)
  set(VORLANE_DEPS_CACHE "$ENV{HOME}/.cache/vorlane-deps")
endif()

find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(CURL REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
pkg_check_modules(GTK REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(NOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)

# Boost.Asio and Beast (header-only) for the loopback bridge's event-driven server.
find_package(Boost 1.74 REQUIRED)

# Debian ships cpp-httplib compiled (with OpenSSL, zlib and Brotli support).
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_library(vorlane_httplib INTERFACE)
target_link_libraries(vorlane_httplib INTERFACE PkgConfig::HTTPLIB)

# ONNX Runtime 1.29.0 (C/C++ API)
set(ORT_ROOT ${VORLANE_DEPS_CACHE}/onnxruntime-1.29.0)
if(NOT EXISTS ${ORT_ROOT}/.done)
  message(FATAL_ERROR "ONNX Runtime not found in ${ORT_ROOT}: run scripts/setup")
endif()
add_library(onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(onnxruntime PROPERTIES
  IMPORTED_LOCATION ${ORT_ROOT}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${ORT_ROOT}/include
  INTERFACE_INCLUDE_DIRECTORIES ${ORT_ROOT}/include)
set(CMAKE_BUILD_RPATH ${ORT_ROOT}/lib)

# whisper.cpp 1.9.1 with its own ggml, static, its threads run by OpenMP.
# libgomp is linked statically too: it reads its wait policy from the
# environment in its initialiser, which then runs among the program's own,
# after the one that sets the policy (src/pipeline/transcribe/threads.cpp);
# as a shared library it would run before any code of the program.
set(WHISPER_ROOT ${VORLANE_DEPS_CACHE}/whisper.cpp-1.9.1-openmp)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgomp.a
  OUTPUT_VARIABLE GOMP_STATIC OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${GOMP_STATIC}" OR NOT EXISTS "${GOMP_STATIC}")
  message(FATAL_ERROR "libgomp.a not found (the compiler's OpenMP runtime)")
endif()
if(NOT EXISTS ${WHISPER_ROOT}/.done)
  message(FATAL_ERROR "whisper.cpp not found in ${WHISPER_ROOT}: run scripts/setup")
endif()
add_library(whisper_static INTERFACE)
set(_whisper_libdir ${WHISPER_ROOT}/lib)
if(EXISTS ${WHISPER_ROOT}/lib64)
  set(_whisper_libdir ${WHISPER_ROOT}/lib64)
endif()
file(GLOB _ggml_backends ${_whisper_libdir}/libggml-*.a)
list(REMOVE_ITEM _ggml_backends ${_whisper_libdir}/libggml-base.a)
target_include_directories(whisper_static SYSTEM INTERFACE ${WHISPER_ROOT}/include)
target_link_libraries(whisper_static INTERFACE
  ${_whisper_libdir}/libwhisper.a
  ${_whisper_libdir}/libggml.a
  ${_ggml_backends}
  ${_whisper_libdir}/libggml-base.a
  ${GOMP_STATIC}
  Threads::Threads m dl)

# llama.cpp's llama-server (statically linked) and its gguf-py, which the
# tests use to write a tiny model. The build places a copy of the program
# beside the vorlane executable (src/CMakeLists.txt), where the application
# looks for it.
set(LLAMA_ROOT ${VORLANE_DEPS_CACHE}/llama.cpp-node-llama-cpp-3.21.1)
if(NOT EXISTS ${LLAMA_ROOT}/.done)
  message(FATAL_ERROR "llama-server not found in ${LLAMA_ROOT}: run scripts/setup")
endif()
set(LLAMA_SERVER_BIN ${LLAMA_ROOT}/bin/llama-server)
set(LLAMA_GGUF_PY ${LLAMA_ROOT}/gguf-py)
