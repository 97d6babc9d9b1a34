// Internal header of the framework: the type library that this shared object carries, the serialised
// description of the framework's and the platform's types that the runtime reads once the DSO is
// registered. The library's own code never reads it.
//
// The bytes between the two symbols are one FlatBuffers buffer (root table TypeLibrary of
// framework/typelib/schema.fbs), 16-byte aligned in read-only data, written at build time from the
// interface catalogue.
#pragma once

extern "C" [[gnu::visibility("hidden")]] const unsigned char pictavo_type_library_start[];
extern "C" [[gnu::visibility("hidden")]] const unsigned char pictavo_type_library_end[];
