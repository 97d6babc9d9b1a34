# The load test opens the built product the way the platform does (dlopen with RTLD_NOW), after the
# Node-API stubs (tests/napi_stubs.cmake).
target_compile_definitions(framework_library_load_test PRIVATE
  PICTAVO_LIBRARY="$<TARGET_FILE:pictavo>" NAPI_STUBS="$<TARGET_FILE:pictavo_test_napi_stubs>")
target_link_libraries(framework_library_load_test PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(framework_library_load_test pictavo pictavo_test_napi_stubs)
