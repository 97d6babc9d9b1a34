// The module object in a test program without node: the bridge's objects name Node-API functions that
// only node provides. These take their place; the tests here never reach JavaScript, so a call is a
// fault of the test and ends the run loudly. Declared without node_api.h: only the names matter.
#include <cstdio>
#include <cstdlib>

#define PICTAVO_NAPI_ABSENT(name)                                           \
  extern "C" [[noreturn]] void name() {                                     \
    std::fprintf(stderr, "%s called in a program without node\n", #name); \
    std::abort();                                                           \
  }

PICTAVO_NAPI_ABSENT(napi_call_threadsafe_function)
PICTAVO_NAPI_ABSENT(napi_create_array_with_length)
PICTAVO_NAPI_ABSENT(napi_create_double)
PICTAVO_NAPI_ABSENT(napi_create_error)
PICTAVO_NAPI_ABSENT(napi_create_int32)
PICTAVO_NAPI_ABSENT(napi_create_int64)
PICTAVO_NAPI_ABSENT(napi_create_object)
PICTAVO_NAPI_ABSENT(napi_create_promise)
PICTAVO_NAPI_ABSENT(napi_create_string_utf8)
PICTAVO_NAPI_ABSENT(napi_create_threadsafe_function)
PICTAVO_NAPI_ABSENT(napi_create_uint32)
PICTAVO_NAPI_ABSENT(napi_define_properties)
PICTAVO_NAPI_ABSENT(napi_get_and_clear_last_exception)
PICTAVO_NAPI_ABSENT(napi_get_array_length)
PICTAVO_NAPI_ABSENT(napi_get_boolean)
PICTAVO_NAPI_ABSENT(napi_get_cb_info)
PICTAVO_NAPI_ABSENT(napi_get_element)
PICTAVO_NAPI_ABSENT(napi_get_last_error_info)
PICTAVO_NAPI_ABSENT(napi_get_null)
PICTAVO_NAPI_ABSENT(napi_get_property)
PICTAVO_NAPI_ABSENT(napi_get_property_names)
PICTAVO_NAPI_ABSENT(napi_get_undefined)
PICTAVO_NAPI_ABSENT(napi_get_value_bool)
PICTAVO_NAPI_ABSENT(napi_get_value_double)
PICTAVO_NAPI_ABSENT(napi_get_value_string_utf16)
PICTAVO_NAPI_ABSENT(napi_get_value_string_utf8)
PICTAVO_NAPI_ABSENT(napi_is_array)
PICTAVO_NAPI_ABSENT(napi_is_arraybuffer)
PICTAVO_NAPI_ABSENT(napi_is_exception_pending)
PICTAVO_NAPI_ABSENT(napi_reject_deferred)
PICTAVO_NAPI_ABSENT(napi_release_threadsafe_function)
PICTAVO_NAPI_ABSENT(napi_resolve_deferred)
PICTAVO_NAPI_ABSENT(napi_set_element)
PICTAVO_NAPI_ABSENT(napi_set_instance_data)
PICTAVO_NAPI_ABSENT(napi_strict_equals)
PICTAVO_NAPI_ABSENT(napi_throw)
PICTAVO_NAPI_ABSENT(napi_throw_error)
PICTAVO_NAPI_ABSENT(napi_typeof)
