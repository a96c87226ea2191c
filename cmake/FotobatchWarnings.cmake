# Warnings every fotobatch target is built with.
function(fotobatch_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(FOTOBATCH_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
