# One GoogleTest executable per layer, registered with CTest.
#   fotobatch_add_test(NAME batch_tests SOURCES a.cpp b.cpp LIBRARIES fotobatch::batch [WIDGETS])
function(fotobatch_add_test)
  cmake_parse_arguments(ARG "WIDGETS" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} fotobatch::testsupport GTest::gtest
                                            GTest::gmock GTest::gtest_main)
  fotobatch_warnings(${ARG_NAME})
  set(env "")
  if(ARG_WIDGETS)
    set(env "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${env}")
endfunction()
