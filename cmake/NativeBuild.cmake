# Host build: unit tests, the package tool, benchmarks, sanitizer and fuzzing builds.
set(QVR_SANITIZE "" CACHE STRING "Sanitizers for the native build: empty, 'address,undefined' or 'thread'")
if(QVR_SANITIZE)
  add_compile_options(-fsanitize=${QVR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${QVR_SANITIZE})
endif()
find_package(GTest REQUIRED)
find_package(benchmark QUIET)

# Host side of the platform seams.
file(GLOB QVR_POSIX_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/posix/*.cpp)
