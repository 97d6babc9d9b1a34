# Shared build settings for the library's code and for every program that links its objects.

# Compile settings of all library code: hidden by default, the generated catalogue on the include path.
function(pictavo_library_code target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR} ${PICTAVO_GEN_DIR})
  target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
endfunction()

# Link settings of any binary that carries the library's registration sections.
function(pictavo_sections target)
  target_link_options(${target} PRIVATE -Wl,-T,${PICTAVO_SECTIONS_LD})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${PICTAVO_SECTIONS_LD})
endfunction()

# A GoogleTest program over the framework's objects, registered with CTest.
#   pictavo_gtest(NAME name SOURCES ... [LIBS ...] [LABELS ...])
function(pictavo_gtest)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE pictavo_framework ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  pictavo_sections(${T_NAME})
  target_link_options(${T_NAME} PRIVATE -Wl,-Bsymbolic-functions)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# A shared library built, like the product, from the framework's and the bridge's objects plus its
# own sources, exporting what its version script names (test and benchmark modules for node).
#   pictavo_module_library(target EXPORTS map SOURCES ...)
function(pictavo_module_library target)
  cmake_parse_arguments(M "" "EXPORTS" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${M_SOURCES})
  pictavo_library_code(${target})
  target_link_libraries(${target} PRIVATE pictavo_bridge pictavo_framework ixor Threads::Threads)
  pictavo_sections(${target})
  target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions -Wl,--version-script=${M_EXPORTS})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${M_EXPORTS})
endfunction()
