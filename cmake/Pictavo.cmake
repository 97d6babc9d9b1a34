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

# One pictavo_gtest program per *_test.cpp of the calling folder, named <PREFIX>_<file>, with the
# folder's support/*.cpp and the folder itself on the include path. A file whose first line is
# "// labels: a;b" gets those CTest labels (tsan: also run in the ThreadSanitizer build; no-asan: not in
# the AddressSanitizer build). The ThreadSanitizer build makes only the tsan programs: the others may
# replace the allocator, which that runtime owns. The names of the programs made go to OUT.
#   pictavo_gtest_folder(PREFIX name [EXCLUDE file ...] [LIBS ...] [OUT var])
function(pictavo_gtest_folder)
  cmake_parse_arguments(F "" "PREFIX;OUT" "EXCLUDE;LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(excluded ${F_EXCLUDE})
    list(REMOVE_ITEM tests ${CMAKE_CURRENT_SOURCE_DIR}/${excluded})
  endforeach()
  set(made "")
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    file(STRINGS ${src} first LIMIT_COUNT 1)
    set(labels "")
    if(first MATCHES "^// labels: (.*)$")
      set(labels "${CMAKE_MATCH_1}")
    endif()
    if(PICTAVO_SANITIZE MATCHES "thread" AND NOT labels MATCHES "tsan")
      continue()
    endif()
    pictavo_gtest(NAME ${F_PREFIX}_${name} SOURCES ${src} ${support} LIBS ${F_LIBS} LABELS "${labels}")
    target_include_directories(${F_PREFIX}_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND made ${F_PREFIX}_${name})
  endforeach()
  if(F_OUT)
    set(${F_OUT} ${made} PARENT_SCOPE)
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

# The environment node needs to load this build's libraries: in the AddressSanitizer build, clang's
# AddressSanitizer runtime preloaded (node itself is not instrumented), leak checking kept and node's
# own leaks suppressed. Empty in the other builds. Child processes a test starts inherit it.
#   pictavo_node_environment(out_var)
function(pictavo_node_environment out_var)
  set(env "")
  if(PICTAVO_SANITIZE MATCHES "address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${asan_runtime}")
      message(FATAL_ERROR "AddressSanitizer runtime for node not found (${asan_runtime})")
    endif()
    list(APPEND env "LD_PRELOAD=${asan_runtime}"
      # LeakSanitizer 14 misreads the dynamic TLS of threads that libraries opened with dlopen start
      # (the toolkit stand-in's workers) and crashes in its leak check; not tracking it avoids that.
      "ASAN_OPTIONS=detect_leaks=1:intercept_tls_get_addr=0"
      "LSAN_OPTIONS=suppressions=${PICTAVO_NODE_LSAN_SUPPRESSIONS}:print_suppressions=0"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
  set(${out_var} "${env}" PARENT_SCOPE)
endfunction()

# One CTest test per `*.test.mjs` file of DIRECTORY (default: the calling folder), run by node's test
# runner, named <PREFIX>_<file name>, labelled js plus LABELS, with ENVIRONMENT (var=value entries)
# added to pictavo_node_environment's. The same tests run in the plain and the AddressSanitizer
# builds; they cannot run in the ThreadSanitizer build (node crashes with its runtime preloaded).
#   pictavo_node_tests(PREFIX name [DIRECTORY dir] [ENVIRONMENT ...] [LABELS ...] [TIMEOUT seconds])
function(pictavo_node_tests)
  cmake_parse_arguments(N "" "PREFIX;DIRECTORY;TIMEOUT" "ENVIRONMENT;LABELS" ${ARGN})
  if(NOT N_DIRECTORY)
    set(N_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT N_TIMEOUT)
    set(N_TIMEOUT 300)
  endif()
  find_program(NODE_EXECUTABLE node REQUIRED)
  pictavo_node_environment(node_env)
  list(APPEND node_env ${N_ENVIRONMENT})
  file(GLOB tests CONFIGURE_DEPENDS ${N_DIRECTORY}/*.test.mjs)
  if(NOT tests)
    message(FATAL_ERROR "pictavo_node_tests: no *.test.mjs in ${N_DIRECTORY}")
  endif()
  foreach(test ${tests})
    get_filename_component(name ${test} NAME_WE)
    add_test(NAME ${N_PREFIX}_${name} COMMAND ${NODE_EXECUTABLE} --test ${test})
    set_tests_properties(${N_PREFIX}_${name} PROPERTIES LABELS "js;${N_LABELS}" ENVIRONMENT "${node_env}"
                         TIMEOUT ${N_TIMEOUT})
  endforeach()
endfunction()
