# Warnings on everywhere; QVR_WERROR turns them into errors so every build stays clean.
option(QVR_WERROR "Treat warnings as errors" ON)
function(qvr_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    $<$<BOOL:${QVR_WERROR}>:-Werror>)
endfunction()
