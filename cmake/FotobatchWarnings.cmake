# Warnings every fotobatch target is built with.
function(fotobatch_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 reports -Wrestrict falsely inside libstdc++'s std::string at -O2
  # (GCC bugs 105329 and 105651); later releases do not.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(FOTOBATCH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
