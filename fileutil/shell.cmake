# Running external programs with the terminal handed over: its own library,
# since it needs the text screen and the file layer does not.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell.cpp)
  add_library(shell STATIC shell.cpp)
  target_include_directories(shell PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(shell PUBLIC textscreen fileutil vars)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/shell_test.cpp)
    qm_add_gtest(shell_test SCENARIOS SOURCES shell_test.cpp LIBS shell qmtest)
  endif()
endif()
