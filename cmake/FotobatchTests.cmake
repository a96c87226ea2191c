# One GoogleTest executable per layer, registered with CTest.
#   fotobatch_add_test(NAME batch_tests SOURCES a.cpp b.cpp LIBRARIES fotobatch::batch [WIDGETS])
# WIDGETS tests run with a QApplication (cmake/QtTestMain.cpp) on the
# off-screen platform and may use Qt Test's event helpers.
function(fotobatch_add_test)
  cmake_parse_arguments(ARG "WIDGETS" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} fotobatch::testsupport GTest::gtest
                                            GTest::gmock)
  fotobatch_warnings(${ARG_NAME})
  set(env "")
  if(ARG_WIDGETS)
    if(NOT TARGET fb_qt_gtest_main)
      add_library(fb_qt_gtest_main STATIC ${PROJECT_SOURCE_DIR}/cmake/QtTestMain.cpp)
      target_link_libraries(fb_qt_gtest_main PUBLIC Qt6::Widgets Qt6::Test GTest::gtest)
      fotobatch_warnings(fb_qt_gtest_main)
    endif()
    target_link_libraries(${ARG_NAME} PRIVATE fb_qt_gtest_main)
    set(env "QT_QPA_PLATFORM=offscreen")
  else()
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
  endif()
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${env}")
endfunction()
