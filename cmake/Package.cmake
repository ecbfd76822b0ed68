# Package settings shared by the program and the package tool, the nettle reference for the
# native tests and benchmark, and the step that appends the sample package to the program.

# The key constant and its addend cycle tie packages to this program; a release build may
# set its own values (both the program and qvrpack take them from here).
set(QVR_PACKAGE_KEY_CONSTANT "3310F898BDFB7AF584B68FA7D2823AABDD" CACHE STRING
    "17-byte record key constant, 34 hexadecimal digits")
set(QVR_PACKAGE_KEY_ADDENDS "3B,91,17,C5,6E" CACHE STRING
    "Addends added to the key constant byte by byte, repeated in a cycle: 2 to 16 hexadecimal bytes, comma-separated")
set(QVR_PACKAGE_CHECK_PREFIX "qVr" CACHE STRING "Three-character prefix of the package check text")
set(QVR_PACKAGE_CHECK_SEPARATOR "~" CACHE STRING "Separator character of the package check text")
option(QVR_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)
set(QVR_PACK_TOOL "" CACHE FILEPATH "Native package tool (qvrpack) that appends the sample package in the Windows builds")

function(_qvr_hex_bytes_to_array hex out)
  string(REGEX MATCHALL ".." pairs "${hex}")
  set(items)
  foreach(pair IN LISTS pairs)
    list(APPEND items "0x${pair}")
  endforeach()
  list(JOIN items ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()

if(NOT QVR_PACKAGE_KEY_CONSTANT MATCHES "^[0-9A-Fa-f]+$")
  message(FATAL_ERROR "QVR_PACKAGE_KEY_CONSTANT must be hexadecimal digits")
endif()
string(LENGTH "${QVR_PACKAGE_KEY_CONSTANT}" _qvr_key_digits)
if(NOT _qvr_key_digits EQUAL 34)
  message(FATAL_ERROR "QVR_PACKAGE_KEY_CONSTANT must have 34 hexadecimal digits (17 bytes), it has ${_qvr_key_digits}")
endif()
_qvr_hex_bytes_to_array("${QVR_PACKAGE_KEY_CONSTANT}" QVR_PACKAGE_KEY_CONSTANT_ARRAY)

string(REPLACE "," ";" _qvr_addends "${QVR_PACKAGE_KEY_ADDENDS}")
list(LENGTH _qvr_addends _qvr_addend_count)
if(_qvr_addend_count LESS 2 OR _qvr_addend_count GREATER 16)
  message(FATAL_ERROR "QVR_PACKAGE_KEY_ADDENDS must list 2 to 16 bytes (a cycle shorter than the 17-byte key)")
endif()
set(_qvr_addend_hex "")
foreach(addend IN LISTS _qvr_addends)
  string(STRIP "${addend}" addend)
  if(NOT addend MATCHES "^[0-9A-Fa-f][0-9A-Fa-f]$")
    message(FATAL_ERROR "QVR_PACKAGE_KEY_ADDENDS: '${addend}' is not a two-digit hexadecimal byte")
  endif()
  string(APPEND _qvr_addend_hex "${addend}")
endforeach()
_qvr_hex_bytes_to_array("${_qvr_addend_hex}" QVR_PACKAGE_KEY_ADDENDS_ARRAY)

# Printable ASCII without the characters that would need escaping in the generated header.
function(_qvr_check_text_characters value count what)
  string(LENGTH "${value}" length)
  if(NOT length EQUAL count OR NOT value MATCHES "^[!-~]+$" OR value MATCHES "[\"'\\]")
    message(FATAL_ERROR "${what} must be ${count} printable ASCII character(s) other than space, quote, apostrophe and backslash")
  endif()
endfunction()
_qvr_check_text_characters("${QVR_PACKAGE_CHECK_PREFIX}" 3 QVR_PACKAGE_CHECK_PREFIX)
_qvr_check_text_characters("${QVR_PACKAGE_CHECK_SEPARATOR}" 1 QVR_PACKAGE_CHECK_SEPARATOR)
if(QVR_PACKAGE_CHECK_SEPARATOR MATCHES "[-0-9]")
  message(FATAL_ERROR "QVR_PACKAGE_CHECK_SEPARATOR must not be a digit or '-': it stands between two decimal numbers")
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/PackageConstants.h.in
               ${CMAKE_BINARY_DIR}/generated/PackageConstants.h @ONLY)

# Nettle is the reference for the cipher and digest in the native tests and the benchmark
# only; the program itself carries its own implementations.
if(NOT WIN32)
  find_path(QVR_NETTLE_INCLUDE_DIR nettle/blowfish.h)
  find_library(QVR_NETTLE_LIBRARY nettle)
endif()

# Runs the package tool on the bare program to produce the program with the sample package.
function(qvr_append_package bare_target output_path)
  if(NOT QVR_PACK_TOOL)
    message(FATAL_ERROR
      "QVR_PACK_TOOL is not set. The Windows build appends the sample package with the native "
      "package tool: build it first (cmake --build <native build folder> --target qvrpack) and "
      "configure this build with -DQVR_PACK_TOOL=<native build folder>/qvrpack")
  endif()
  if(NOT EXISTS "${QVR_PACK_TOOL}")
    message(FATAL_ERROR "QVR_PACK_TOOL names '${QVR_PACK_TOOL}', which does not exist: build the native qvrpack first")
  endif()
  set(manifest ${CMAKE_SOURCE_DIR}/samples/package/manifest.txt)
  file(GLOB sample_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/samples/package/*)
  add_custom_command(OUTPUT ${output_path}
    COMMAND ${QVR_PACK_TOOL} build ${manifest} $<TARGET_FILE:${bare_target}> ${output_path}
    DEPENDS ${bare_target} ${sample_files} ${QVR_PACK_TOOL}
    COMMENT "Appending the sample package to ${output_path}"
    VERBATIM)
  add_custom_target(${bare_target}_package ALL DEPENDS ${output_path})
endfunction()
