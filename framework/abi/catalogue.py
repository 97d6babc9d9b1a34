# The interface catalogue: every framework interface, value type and error type that the library
# implements, calls or passes on, with its dotted name, type hash, base and slots.
#
# This file is the single source of truth. gen_catalogue.py turns it, at build time, into the C++
# declarations (interface structs, method facades, implementation tables) and into the descriptor
# data from which the type library is built, so the two cannot drift.
#
# Type notation of parameters and results:
#   void bool int8 uint8 int32 uint32 int64 float32 float64 string   primitives
#   IFoo      non-null interface pointer        IFoo?   nullable interface pointer
#   ref<T>    reference to a value type T       T       a value type by value (Size, Fit, JsType, LogLevel)
#   [string]  array of strings
#
# Methods of platform interfaces that the library neither calls nor implements are placeholders named
# "reserved<slot>" (no parameters, no result): they only keep the slot numbers right.
#
# Type hashes: the catalogue gives every interface's and value type's hash as the platform defines it.
# Error types carry no platform hash of their own; theirs is the 32-bit FNV-1a hash of the dotted id.

NS_IXOR = "com.ulmeda.ixor"
NS_VIEW = "com.ulmeda.tavrin.uitoolkit.view"
NS_REACT = "com.ulmeda.tavrin.uitoolkit.react"
NS_GRAPHICS = "com.ulmeda.tavrin.uitoolkit.graphics"


def M(slot, name, result, params=(), infallible=False):
    return {"slot": slot, "name": name, "result": result, "params": list(params), "infallible": infallible}


def I(ns, name, type_hash, base, slots, methods, implemented=False):
    return {"ns": ns, "name": name, "dotted": ns + "." + name, "hash": type_hash, "base": base,
            "slots": slots, "methods": methods, "implemented": implemented}


INTERFACES = [
    # Implemented by the library (every slot).
    I(NS_IXOR, "IStandard", 0xb9e8c75c, None, 3, [
        M(0, "addRef", "void", infallible=True),
        M(1, "release", "void", infallible=True),
        M(2, "tryQueryInterface", "IStandard?", [("interfaceName", "string"), ("hash", "int32"), ("flags", "int32")]),
    ], implemented=True),
    I(NS_IXOR, "IDso", 0x3ffd22f1, "IStandard", 5, [
        M(3, "tryMakeComponent", "IStandard?", [("name", "string"), ("hash", "int32")]),
        M(4, "getTypeResolver", "IStandard?"),
    ], implemented=True),
    I(NS_REACT, "IViewManagerFactory", 0x21a89486, "IStandard", 4, [
        M(3, "makeViewManager", "IViewManager", [("name", "string")]),
    ], implemented=True),
    I(NS_REACT, "IViewManager", 0x15d240ea, "IStandard", 4, [
        M(3, "makeView", "IView"),
    ], implemented=True),
    I(NS_REACT, "IContextDelegate", 0x59518144, "IStandard", 4, [
        M(3, "updateContext", "void", [("context", "IContext")]),
    ], implemented=True),
    I(NS_REACT, "IPropsDelegate", 0x8ec29842, "IStandard", 5, [
        M(3, "registerProps", "IPropsRegistry", [("propsRegistryBuilder", "IPropsRegistryBuilder")]),
        M(4, "updateProps", "void", [("view", "IView"), ("newPropsUpdates", "IJsObject")]),
    ], implemented=True),
    I(NS_REACT, "ILayoutDelegate", 0x4205eb4d, "IStandard", 4, [
        M(3, "updateLayout", "void", [("view", "IView"), ("newLayout", "ILayout")]),
    ], implemented=True),
    I(NS_VIEW, "IImageLoadListener", 0xcc22b4fc, "IStandard", 9, [
        M(3, "onStart", "void", [("request", "IImageLoadRequest")]),
        M(4, "onProgress", "void", [("request", "IImageLoadRequest"), ("progress", "float32")]),
        M(5, "onSuccess", "void", [("request", "IImageLoadRequest"), ("image", "IImage")]),
        M(6, "onFailure", "void", [("request", "IImageLoadRequest"), ("error", "ref<ImageLoadError>")]),
        M(7, "onCanceled", "void", [("request", "IImageLoadRequest")]),
        M(8, "onPrefetchComplete", "void", [("request", "IImageLoadRequest")]),
    ], implemented=True),
    I(NS_REACT, "IPayloadDelegate", 0xa7192b07, "IStandard", 4, [
        M(3, "getPayload", "IJsObject", [("eventPayloadBuilder", "IJsObjectBuilder")]),
    ], implemented=True),

    # Called by the library (the slots it calls; the rest are placeholders).
    I(NS_IXOR, "IProcess", 0xa27169e6, "IStandard", 6, [
        M(3, "getComponent", "IStandard", [("name", "string")]),
        M(5, "makeError", "IError", [("types", "string"), ("message", "string")]),
    ]),
    I(NS_IXOR, "IError", 0x6813ccad, "IStandard", 5, [
        M(3, "getTypes", "string"),
        M(4, "getMessage", "string"),
    ]),
    I(NS_IXOR, "ILogger", 0xd5dfbba4, "IStandard", 6, [
        M(3, "log", "void", [("level", "LogLevel"), ("message", "string"), ("associatedError", "IError?")]),
        M(4, "isEnabled", "bool", [("level", "LogLevel")]),
        M(5, "getChild", "ILogger", [("suffix", "string")]),
    ]),
    I(NS_VIEW, "IViewModule", 0x950b96e8, "IStandard", 24, [
        M(12, "makeImageView", "IImageView"),
        M(13, "makeImageLoader", "IImageLoader"),
        M(14, "makeImageOptionsBuilder", "IImageOptionsBuilder"),
        M(15, "getImageCacheManager", "IImageCacheManager"),
    ]),
    I(NS_VIEW, "IImageCacheManager", 0xe8e32dcb, "IStandard", 7, [
        M(3, "clear", "void", [("cacheType", "ref<CacheType>")]),
    ]),
    I(NS_VIEW, "IImageOptionsBuilder", 0x7b6dbd05, "IStandard", 12, [
        M(3, "priority", "void", [("priority", "uint32")]),
        M(4, "cachePreference", "void", [("cachePreference", "ref<ImageCachePreference>")]),
        M(5, "preferredSize", "void", [("size", "Size")]),
        M(7, "aspectRatioMode", "void", [("aspectRatioMode", "ref<AspectRatioMode>")]),
        M(11, "build", "IImageOptions"),
    ]),
    I(NS_VIEW, "IImageLoader", 0x02bb94c8, "IStandard", 6, [
        M(3, "load", "IImageLoadRequest",
          [("uri", "string"), ("listener", "IImageLoadListener"), ("config", "IImageOptions?")]),
        M(4, "prefetch", "IImageLoadRequest",
          [("uri", "string"), ("listener", "IImageLoadListener"), ("config", "IImageOptions?")]),
    ]),
    I(NS_VIEW, "IView", 0xe950d027, "IStandard", 42, [
        M(10, "setSize", "void", [("size", "Size")]),
        M(14, "getSize", "Size"),
    ]),
    I(NS_VIEW, "IImageView", 0xaf094872, "IView", 47, [
        M(42, "setImage", "void", [("image", "IImage")]),
        M(45, "setFit", "void", [("fit", "ref<Fit>")]),
        M(46, "getFit", "Fit"),
    ]),
    I(NS_REACT, "IContext", 0x7d23ee50, "IStandard", 6, [
        M(3, "getEventEmitter", "IEventEmitter"),
        M(5, "makeJsObjectBuilder", "IJsObjectBuilder"),
    ]),
    I(NS_REACT, "IEventEmitter", 0x5c583729, "IStandard", 7, [
        M(3, "emit", "void", [("view", "IView"), ("name", "string")]),
        M(4, "emitWithPayload", "void", [("view", "IView"), ("name", "string"), ("payloadDelegate", "IPayloadDelegate")]),
    ]),
    I(NS_REACT, "IJsObject", 0x1fe6ac97, "IStandard", 13, [
        M(3, "getAllKeys", "[string]"),
        M(4, "getElementValueType", "JsType", [("key", "string")]),
        M(7, "getString", "string", [("key", "string")]),
        M(9, "getDouble", "float64", [("key", "string")]),
        M(12, "getObject", "IJsObject", [("key", "string")]),
    ]),
    I(NS_REACT, "IJsObjectBuilder", 0x5135f5f2, "IStandard", 12, [
        M(7, "setDouble", "IJsObjectBuilder", [("key", "string"), ("value", "float64")]),
        M(11, "build", "IJsObject"),
    ]),
    I(NS_REACT, "IPropsRegistryBuilder", 0x8ecf4248, "IStandard", 16, [
        M(4, "stringPropWithDefault", "IPropsRegistryBuilder", [("name", "string"), ("defaultValue", "string")]),
        M(10, "intPropWithDefault", "IPropsRegistryBuilder", [("name", "string"), ("defaultValue", "int64")]),
        M(14, "objectPropWithDefault", "IPropsRegistryBuilder", [("name", "string"), ("defaultValue", "IJsObject")]),
        M(15, "build", "IPropsRegistry"),
    ]),
    I(NS_REACT, "ILayout", 0x2883cdb6, "IStandard", 8, [
        M(3, "getContentFrame", "IFrame"),
    ]),
    I(NS_REACT, "IFrame", 0xf2f6d9df, "IStandard", 6, [
        M(4, "getSize", "Size"),
    ]),

    # Received, held and passed on; the library calls none of their own slots.
    I(NS_VIEW, "IImageOptions", 0xf614ee79, "IStandard", 3, []),
    I(NS_VIEW, "IImageLoadRequest", 0x21f21ccc, "IStandard", 3, []),
    I(NS_VIEW, "IImage", 0x73db6cb7, "IStandard", 3, []),
    I(NS_REACT, "IPropsRegistry", 0x770049ea, "IStandard", 3, []),
]


def S(ns, name, type_hash, fields, constants=(), constant_type=None):
    # An extensible enumeration is a structure with one uint8 field "value" whose constants are values
    # of the structure itself (constant_type None); QiFlags carries plain int32 constants instead.
    return {"ns": ns, "name": name, "dotted": ns + "." + name, "hash": type_hash, "fields": list(fields),
            "constants": list(constants), "constant_type": constant_type}


def ext_enum(ns, name, type_hash, names):
    return S(ns, name, type_hash, [("value", "uint8")], [(n, v) for v, n in enumerate(names)])


STRUCTS = [
    S(NS_IXOR, "QiFlags", 0xbddb45aa, [], [("RETURN_UNKNOWN_FLAGS", 1), ("MOVE_REFERENCE", 2)], constant_type="int32"),
    S(NS_GRAPHICS, "Size", 0xfa620eaf, [("width", "float32"), ("height", "float32")]),
    ext_enum(NS_VIEW, "Fit", 0x5d32bf14, ["COVER", "CONTAIN", "STRETCH", "REPEAT", "CENTER"]),
    ext_enum(NS_VIEW, "ImageCachePreference", 0x5450cca3, ["DEFAULT", "RELOAD", "ONLY_CACHE"]),
    ext_enum(NS_VIEW, "AspectRatioMode", 0x0e79fe45,
             ["IGNORE_ASPECT_RATIO", "KEEP_ASPECT_RATIO", "KEEP_ASPECT_RATIO_BY_EXPANDING"]),
    ext_enum(NS_VIEW, "CacheType", 0xd657a0db, ["PERSISTENT", "MEMORY"]),
    ext_enum(NS_REACT, "JsType", 0xf261a6a8, ["NULLT", "UNDEFINED", "STRING", "BOOL", "DOUBLE", "INT", "ARRAY", "OBJECT"]),
    ext_enum(NS_VIEW, "ImageLoadError", 0xcf36bd7c, ["UNSUPPORTED_FORMAT", "INVALID_INPUT", "DECODING_ERROR", "INTERNAL_ERROR"]),
]

ENUMS = [
    {"ns": NS_IXOR, "name": "LogLevel", "dotted": NS_IXOR + ".LogLevel", "hash": 0xc2b8d64e, "underlying": "int8",
     "members": [("DEBUG", 0), ("INFO", 1), ("WARNING", 2), ("ERROR", 3), ("FATAL", 4)]},
]

# Error types in registration order (the position is the index of each entry in the three error
# registration sections). BaseError is the root and is not registered.
ERRORS = [
    # (namespace, name, parent)
    (NS_IXOR, "BaseError", None),
    (NS_IXOR, "AbiBreakError", "BaseError"),
    (NS_IXOR, "BadImplCastError", "BaseError"),
    (NS_IXOR, "MalformedErrorError", "BaseError"),
    (NS_IXOR, "NoSuchInterfaceError", "BaseError"),
    (NS_IXOR, "OutOfMemoryError", "BaseError"),
    (NS_IXOR, "ForeignError", "BaseError"),
    (NS_IXOR, "ForeignInvalidArgumentError", "BaseError"),
    (NS_IXOR, "ForeignLogicError", "BaseError"),
    (NS_IXOR, "InvalidArgumentError", "BaseError"),
    (NS_IXOR, "OutOfBoundsError", "InvalidArgumentError"),
    (NS_IXOR, "ForeignOutOfBoundsError", "OutOfBoundsError"),
    (NS_IXOR, "ForeignRuntimeError", "BaseError"),
    (NS_IXOR, "RangeError", "InvalidArgumentError"),
    (NS_REACT, "KeyNotFoundError", "InvalidArgumentError"),
    (NS_IXOR, "InvalidOperationError", "BaseError"),
]


def fnv1a32(data: bytes) -> int:
    h = 0x811c9dc5
    for b in data:
        h = ((h ^ b) * 0x01000193) & 0xffffffff
    return h


def error_hash(dotted: str) -> int:
    return fnv1a32(dotted.encode())
