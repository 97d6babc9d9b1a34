#!/usr/bin/env python3
"""Generates the C++ side of the interface catalogue from catalogue.py.

Outputs, into the folder given as the only argument:
  interfaces-gen.h  value types, interface structs with their identity and method facades, and the
                    function-table layouts and entries of the interfaces the library implements;
  catalogue-gen.h   the catalogue as constant data, from which the type library is built and against
                    which tests check it;
  errors-gen.h      the registered framework error classes (included by the framework's error header)
                    and the list of them in registration order.
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import catalogue as cat  # noqa: E402

PRIMS = {"bool", "int8", "uint8", "int32", "uint32", "int64", "float32", "float64", "string"}
IFACES = {i["name"]: i for i in cat.INTERFACES}
STRUCTS = {s["name"]: s for s in cat.STRUCTS}
ENUMS = {e["name"]: e for e in cat.ENUMS}


def cxx_ns(dotted_ns):
    return "::ixor::iface::" + "::".join(dotted_ns.split("."))


def qual(name):
    for table in (IFACES, STRUCTS, ENUMS):
        if name in table:
            return cxx_ns(table[name]["ns"]) + "::" + name
    raise SystemExit(f"catalogue: unknown type {name}")


def parse_type(t):
    """Returns (kind, referenced name or None)."""
    if t == "void":
        return ("void", None)
    if t in PRIMS:
        return (t, None)
    if t == "[string]":
        return ("array_string", None)
    m = re.fullmatch(r"ref<(\w+)>", t)
    if m:
        return ("ref", m.group(1))
    if t.endswith("?"):
        assert t[:-1] in IFACES, t
        return ("iface_opt", t[:-1])
    if t in IFACES:
        return ("iface", t)
    if t in STRUCTS:
        return ("struct", t)
    if t in ENUMS:
        return ("enum", t)
    raise SystemExit(f"catalogue: unknown type {t}")


VAL_CXX = {"bool": "bool", "int8": "int8_t", "uint8": "uint8_t", "int32": "int32_t", "uint32": "uint32_t",
           "int64": "int64_t", "float32": "float", "float64": "double"}


def arg_kind(t):
    k, r = parse_type(t)
    if k == "string":
        return "::ixor::detail::AStr"
    if k in ("iface", "iface_opt"):
        return f"::ixor::detail::AIface<{qual(r)}>"
    if k == "ref":
        return f"::ixor::detail::ARef<{qual(r)}>"
    if k == "enum":
        return f"::ixor::detail::AEnum<{qual(r)}>"
    if k == "struct":
        return f"::ixor::detail::AVal<{qual(r)}>"
    if k in VAL_CXX:
        return f"::ixor::detail::AVal<{VAL_CXX[k]}>"
    raise SystemExit(f"catalogue: no argument form for {t}")


def ret_kind(t, method_name):
    k, r = parse_type(t)
    if method_name == "tryQueryInterface":
        return "::ixor::detail::RQiWord"
    if k == "void":
        return "::ixor::detail::RVoid"
    if k == "string":
        return "::ixor::detail::RString"
    if k == "array_string":
        return "::ixor::detail::RStringArray"
    if k in ("iface", "iface_opt"):
        return f"::ixor::detail::RIface<{qual(r)}>"
    if k == "bool":
        return "::ixor::detail::RBool"
    if k == "struct":
        return f"::ixor::detail::RVal<{qual(r)}>"
    if k in VAL_CXX:
        return f"::ixor::detail::RVal<{VAL_CXX[k]}>"
    raise SystemExit(f"catalogue: no result form for {t}")


def all_slots(iface):
    """The whole table of an interface: (slot, method or None for a placeholder), bases first."""
    chain = []
    cur = iface
    while cur is not None:
        chain.append(cur)
        cur = IFACES[cur["base"]] if cur["base"] else None
    chain.reverse()
    slots = []
    for level in chain:
        first = len(slots)
        own = {m["slot"]: m for m in level["methods"]}
        for s in range(first, level["slots"]):
            slots.append((s, own.get(s)))
        for s in own:
            assert first <= s < level["slots"], f"{level['name']} slot {s} outside {first}..{level['slots']}"
    assert len(slots) == iface["slots"]
    return slots


def own_slots(iface):
    """The interface's own methods in slot order, placeholders included."""
    base_count = IFACES[iface["base"]]["slots"] if iface["base"] else 0
    own = {m["slot"]: m for m in iface["methods"]}
    out = []
    for s in range(base_count, iface["slots"]):
        out.append(own.get(s) or {"slot": s, "name": f"reserved{s}", "result": "void", "params": [],
                                  "infallible": False, "placeholder": True})
    return out


def topo_interfaces():
    done, order = set(), []

    def visit(i):
        if i["name"] in done:
            return
        if i["base"]:
            visit(IFACES[i["base"]])
        done.add(i["name"])
        order.append(i)

    for i in cat.INTERFACES:
        visit(i)
    return order


def open_ns(dotted_ns):
    return "namespace ixor::iface::" + "::".join(dotted_ns.split(".")) + " {"


def gen_interfaces():
    out = ["// Generated from framework/abi/catalogue.py by gen_catalogue.py: do not edit.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           '#include "framework/detail/call-impl.h"', ""]

    # Forward declarations.
    for i in cat.INTERFACES:
        out.append(f"{open_ns(i['ns'])} struct {i['name']}; }}")
    out.append("")

    # Value types.
    for e in cat.ENUMS:
        out.append(open_ns(e["ns"]))
        out.append(f"// \"{e['dotted']}\", type hash 0x{e['hash']:08x}.")
        out.append(f"enum class {e['name']} : {VAL_CXX[e['underlying']]} {{")
        for n, v in e["members"]:
            out.append(f"  {n} = {v},")
        out.append("};")
        out.append("}")
        out.append("")
    for s in cat.STRUCTS:
        out.append(open_ns(s["ns"]))
        out.append(f"// \"{s['dotted']}\", type hash 0x{s['hash']:08x}.")
        out.append(f"struct {s['name']} {{")
        for fname, ftype in s["fields"]:
            out.append(f"  {VAL_CXX[ftype]} {fname};")
        out.append(f"  static constexpr ::ixor::detail::StringView kName{{\"{s['dotted']}\", {len(s['dotted'])}}};")
        out.append(f"  static constexpr uint32_t kTypeHash = 0x{s['hash']:08x}u;")
        if s["constant_type"]:
            for cname, cval in s["constants"]:
                out.append(f"  static constexpr {VAL_CXX[s['constant_type']]} {cname} = {cval};")
        else:
            for cname, _ in s["constants"]:
                out.append(f"  static const {s['name']} {cname};")
        if s["fields"]:
            cmp = " && ".join(f"a.{f} == b.{f}" for f, _ in s["fields"])
            out.append(f"  friend constexpr bool operator==(const {s['name']}& a, const {s['name']}& b) noexcept {{ return {cmp}; }}")
        out.append("};")
        if not s["constant_type"]:
            for cname, cval in s["constants"]:
                out.append(f"inline constexpr {s['name']} {s['name']}::{cname}{{{cval}}};")
        size = sum(4 if t in ("float32", "int32", "uint32") else 1 for _, t in s["fields"]) if s["fields"] else 1
        out.append(f"static_assert(sizeof({s['name']}) == {size});")
        out.append("}")
        out.append("")

    # Interface structs.
    for i in topo_interfaces():
        out.append(open_ns(i["ns"]))
        base = qual(i["base"]) if i["base"] else None
        out.append(f"// \"{i['dotted']}\": {i['slots']} slots" + (f", base {i['base']}." if base else "."))
        out.append(f"struct {i['name']}" + (f" : {base} {{" if base else " {"))
        out.append(f"  static constexpr ::ixor::detail::StringView kName{{\"{i['dotted']}\", {len(i['dotted'])}}};")
        out.append(f"  static constexpr uint32_t kTypeHash = 0x{i['hash']:08x}u;")
        out.append(f"  static constexpr size_t kSlotCount = {i['slots']};")
        out.append(f"  using Base = {base or 'void'};")
        for m in i["methods"]:
            if m["infallible"]:
                continue
            params = ", ".join(f"{facade_param(t)} {n}" for n, t in m["params"])
            out.append(f"  static constexpr size_t k_{m['name']}_slot = {m['slot']};")
            out.append(f"  {facade_result(m)} {m['name']}({params});")
        out.append(f"  {i['name']}() = delete;  // only ever seen through pointers to a table word")
        out.append("};")
        out.append("}")
        out.append("")

    # Facade definitions.
    out.append("// Method facades: the one road of every call into another component's interface.")
    for i in topo_interfaces():
        q = qual(i["name"])
        for m in i["methods"]:
            if m["infallible"]:
                continue
            params = ", ".join(f"{facade_param(t)} {n}" for n, t in m["params"])
            kinds = [ret_kind(m["result"], m["name"])] + [arg_kind(t) for _, t in m["params"]]
            args = ", ".join(["this"] + [f"::ixor::detail::AbiArg<{arg_kind(t)}>{{&{n}}}" for n, t in m["params"]])
            out.append(f"inline auto {q}::{m['name']}({params}) -> {facade_result(m)} {{")
            out.append(f"  return ::ixor::detail::CallInterfaceMethod<{m['slot']}, {', '.join(kinds)}>::Call({args});")
            out.append("}")
    out.append("")

    # Implementation tables of the interfaces the library implements.
    out.append("namespace ixor::detail::ixor_base {")
    out.append("")
    tags = {}
    for i in cat.INTERFACES:
        if i["implemented"]:
            for m in i["methods"]:
                if m["slot"] >= 3:
                    tags[m["name"]] = True
    out.append("// One tag per implemented method name: binds a table slot to the member function of that name.")
    for name in sorted(tags):
        out.append(f"struct Method_{name} {{")
        out.append("  template <class T, class... A>")
        out.append(f"  static decltype(auto) Invoke(T& object, A&&... args) {{ return object.{name}(static_cast<A&&>(args)...); }}")
        out.append("};")
    out.append("")
    out.append("template <class I> struct InterfaceTable;  // only for the interfaces that the library implements")
    out.append("")
    for i in cat.INTERFACES:
        if not i["implemented"] or i["name"] == "IStandard":
            continue
        q = qual(i["name"])
        slots = all_slots(i)
        out.append(f"template <> struct InterfaceTable<{q}> {{")
        out.append("  template <class Binder>")
        out.append("  struct Entries {")
        fields = []
        for s, m in slots:
            if s < 3:
                continue
            ps = []
            conv = []
            for n, t in m["params"]:
                ps.append(entry_params(n, t))
                conv.append(entry_conv(n, t))
            sig_params = ", ".join(["void* self"] + ps)
            rk = ret_kind(m["result"], m["name"])
            out.append(f"    static typename {rk}::Abi {m['name']}({sig_params}) noexcept {{")
            call_args = ", ".join(["self"] + conv)
            out.append(f"      return ::ixor::detail::Entry<{rk}>([&]() -> decltype(auto) {{")
            out.append(f"        return Binder::template Call<Method_{m['name']}>({call_args});")
            out.append("      });")
            out.append("    }")
        out.append("    struct Table {")
        for s, m in slots:
            if s == 0:
                out.append("      void (*addRef)(void*) noexcept;")
            elif s == 1:
                out.append("      void (*release)(void*) noexcept;")
            elif s == 2:
                out.append("      ::ixor::detail::RQiWord::Abi (*tryQueryInterface)(void*, const char*, uint64_t, int32_t, int32_t) noexcept;")
            else:
                ps = ", ".join(["void*"] + [entry_param_types(t) for _, t in m["params"]])
                out.append(f"      typename {ret_kind(m['result'], m['name'])}::Abi (*{m['name']})({ps}) noexcept;")
        out.append("    };")
        inits = ["&Binder::AddRef", "&Binder::Release", "&Binder::TryQueryInterface"] + \
            [f"&{m['name']}" for s, m in slots if s >= 3]
        out.append(f"    static constexpr Table kTable{{{', '.join(inits)}}};")
        out.append(f"    static_assert(sizeof(Table) == 8 * {q}::kSlotCount);")
        out.append("  };")
        out.append("};")
        out.append("")
    out.append("}  // namespace ixor::detail::ixor_base")
    out.append("")
    return "\n".join(out)


def facade_param(t):
    k, r = parse_type(t)
    if k == "string":
        return "::ixor::detail::StringView"
    if k in ("iface", "iface_opt"):
        return f"::ixor::View<{qual(r)}>"
    if k == "ref":
        return f"const {qual(r)}&"
    if k in ("enum", "struct"):
        return qual(r)
    return VAL_CXX[k]


def facade_result(m):
    return f"{ret_kind(m['result'], m['name'])}::Facade"


def entry_param_types(t):
    k, r = parse_type(t)
    if k == "string":
        return "const char*, uint64_t"
    if k in ("iface", "iface_opt"):
        return f"{qual(r)}*"
    if k == "ref":
        return f"const {qual(r)}*"
    if k == "enum":
        return "int32_t"
    if k == "struct":
        return qual(r)
    return VAL_CXX[k]


def entry_params(n, t):
    k, r = parse_type(t)
    if k == "string":
        return f"const char* {n}_data, uint64_t {n}_size"
    return f"{entry_param_types(t)} {n}"


def entry_conv(n, t):
    k, r = parse_type(t)
    if k == "string":
        return f"::ixor::detail::StringView({n}_data, {n}_size)"
    if k in ("iface", "iface_opt"):
        return f"::ixor::View<{qual(r)}>({n})"
    if k == "ref":
        return f"*{n}"
    if k == "enum":
        return f"static_cast<{qual(r)}>({n})"
    return n


# --- descriptor data ----------------------------------------------------------------------------

def tdesc(t):
    k, r = parse_type(t)
    names = {"void": "Void", "bool": "Bool", "int8": "Int8", "uint8": "UInt8", "int32": "Int32",
             "uint32": "UInt32", "int64": "Int64", "float32": "Float32", "float64": "Float64",
             "string": "String", "array_string": "ArrayOfString"}
    if k in names:
        return f"{{TypeKind::{names[k]}, nullptr}}"
    dotted = (IFACES.get(r) or STRUCTS.get(r) or ENUMS.get(r))["dotted"]
    kind = {"iface": "Interface", "iface_opt": "NullableInterface", "struct": "Struct", "enum": "Enum"}.get(k)
    if k == "ref":
        kind = "RefStruct" if r in STRUCTS else "RefEnum"
    return f"{{TypeKind::{kind}, \"{dotted}\"}}"


def cstr(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


def gen_descriptors():
    out = ["// Generated from framework/abi/catalogue.py by gen_catalogue.py: do not edit.",
           "// The interface catalogue as constant data: the source of the type library.",
           "#pragma once", "", "#include <cstddef>", "#include <cstdint>", "",
           "namespace ixor::catalogue {", "",
           "enum class TypeKind { Void, Bool, Int8, UInt8, Int32, UInt32, Int64, Float32, Float64, String,",
           "                      Interface, NullableInterface, Struct, Enum, RefStruct, RefEnum, ArrayOfString };",
           "struct TypeDesc { TypeKind kind; const char* name; };  // name: dotted name of a composite type",
           "struct ParamDesc { const char* name; TypeDesc type; };",
           "struct MethodDesc { const char* name; uint32_t slot; TypeDesc result; const ParamDesc* params; size_t paramCount;",
           "                    bool infallible; bool placeholder; };",
           "struct InterfaceDesc { const char* name; uint32_t typeHash; const char* base; uint32_t slotCount;",
           "                       const MethodDesc* methods; size_t methodCount; };  // own methods in slot order",
           "struct FieldDesc { const char* name; TypeKind type; };",
           "struct ConstantDesc { const char* name; int64_t value; };",
           "struct StructDesc { const char* name; uint32_t typeHash; const FieldDesc* fields; size_t fieldCount;",
           "                    const ConstantDesc* constants; size_t constantCount;",
           "                    TypeKind constantType; };  // Struct: constants are values of the structure itself",
           "struct EnumDesc { const char* name; uint32_t typeHash; TypeKind underlying; const ConstantDesc* members; size_t memberCount; };",
           "struct ErrorDesc { const char* name; uint32_t typeHash; const char* base; const char* shortName; int position; };",
           "", "namespace data {"]
    for i in cat.INTERFACES:
        own = own_slots(i)
        for m in own:
            if m["params"]:
                ps = ", ".join(f"{{{cstr(n)}, {tdesc(t)}}}" for n, t in m["params"])
                out.append(f"inline constexpr ParamDesc {i['name']}_{m['name']}_params[] = {{{ps}}};")
        ms = []
        for m in own:
            pname = f"{i['name']}_{m['name']}_params" if m["params"] else "nullptr"
            res = tdesc(m["result"])
            ms.append(f"  {{{cstr(m['name'])}, {m['slot']}, {res}, {pname}, {len(m['params'])}, "
                      f"{str(m['infallible']).lower()}, {str(m.get('placeholder', False)).lower()}}},")
        if ms:
            out.append(f"inline constexpr MethodDesc {i['name']}_methods[] = {{")
            out.extend(ms)
            out.append("};")
    for s in cat.STRUCTS:
        if s["fields"]:
            fs = ", ".join(f"{{{cstr(n)}, TypeKind::{tdesc(t).split('::')[1].split(',')[0]}}}" for n, t in s["fields"])
            out.append(f"inline constexpr FieldDesc {s['name']}_fields[] = {{{fs}}};")
        if s["constants"]:
            cs = ", ".join(f"{{{cstr(n)}, {v}}}" for n, v in s["constants"])
            out.append(f"inline constexpr ConstantDesc {s['name']}_constants[] = {{{cs}}};")
    for e in cat.ENUMS:
        cs = ", ".join(f"{{{cstr(n)}, {v}}}" for n, v in e["members"])
        out.append(f"inline constexpr ConstantDesc {e['name']}_members[] = {{{cs}}};")
    out.append("}  // namespace data")
    out.append("")
    out.append("inline constexpr InterfaceDesc kInterfaces[] = {")
    for i in cat.INTERFACES:
        own = own_slots(i)
        base = cstr(IFACES[i["base"]]["dotted"]) if i["base"] else "nullptr"
        ms = f"data::{i['name']}_methods" if own else "nullptr"
        out.append(f"  {{{cstr(i['dotted'])}, 0x{i['hash']:08x}u, {base}, {i['slots']}, {ms}, {len(own)}}},")
    out.append("};")
    out.append("inline constexpr StructDesc kStructs[] = {")
    for s in cat.STRUCTS:
        fs = f"data::{s['name']}_fields" if s["fields"] else "nullptr"
        cs = f"data::{s['name']}_constants" if s["constants"] else "nullptr"
        ct = "TypeKind::Int32" if s["constant_type"] == "int32" else "TypeKind::Struct"
        out.append(f"  {{{cstr(s['dotted'])}, 0x{s['hash']:08x}u, {fs}, {len(s['fields'])}, {cs}, {len(s['constants'])}, {ct}}},")
    out.append("};")
    out.append("inline constexpr EnumDesc kEnums[] = {")
    for e in cat.ENUMS:
        u = {"int8": "Int8", "uint8": "UInt8", "int32": "Int32"}[e["underlying"]]
        out.append(f"  {{{cstr(e['dotted'])}, 0x{e['hash']:08x}u, TypeKind::{u}, data::{e['name']}_members, {len(e['members'])}}},")
    out.append("};")
    out.append("// Error types; position is the index in the error registration sections (-1: not registered).")
    out.append("inline constexpr ErrorDesc kErrors[] = {")
    by_name = {n: (ns, n, p) for ns, n, p in cat.ERRORS}
    for pos, (ns, n, p) in enumerate(cat.ERRORS):
        dotted = f"{ns}.{n}"
        base = cstr(f"{by_name[p][0]}.{p}") if p else "nullptr"
        out.append(f"  {{{cstr(dotted)}, 0x{cat.error_hash(dotted):08x}u, {base}, {cstr(n)}, {pos - 1}}},")
    out.append("};")
    out.append("")
    out.append("}  // namespace ixor::catalogue")
    out.append("")
    return "\n".join(out)


def error_types(name):
    """The types list of an error: its own id, then each ancestor's up to but not including BaseError."""
    by_name = {n: (ns, p) for ns, n, p in cat.ERRORS}
    ids = []
    while name is not None and name != "BaseError":
        ns, parent = by_name[name]
        ids.append(f"{ns}.{name}")
        name = parent
    return ",".join(ids)


def gen_errors():
    by_name = {n: ns for ns, n, _ in cat.ERRORS}
    registered = [(ns, n, p) for ns, n, p in cat.ERRORS if p is not None]
    for pos, (_, n, p) in enumerate(cat.ERRORS):
        if p is not None and p not in [e[1] for e in cat.ERRORS[:pos]]:
            sys.exit(f"catalogue.py: error {n} comes before its parent {p}")
    out = ["// Generated from framework/abi/catalogue.py by gen_catalogue.py: do not edit.",
           "// Included by framework/detail/error-impl.h after IXOR_DECLARE_ERROR; no include guard of its own.",
           ""]
    for ns, n, p in registered:
        cxx = "::".join(ns.split("."))
        parent = f"{cxx_ns(by_name[p])}::_ixor_::{p}<>"
        out.append(f"IXOR_DECLARE_ERROR({cxx}, {n}, {parent}, {cstr(error_types(n))})")
    out.append("")
    out.append("// X(namespace, class template, types list) for every registered error, in registration order.")
    out.append("#define IXOR_REGISTERED_ERRORS(X) \\")
    rows = [f"  X({cxx_ns(ns)}::_ixor_, {n}, {cstr(error_types(n))})" for ns, n, _ in registered]
    out.append(" \\\n".join(rows))
    out.append("")
    return "\n".join(out)


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


def main():
    outdir = sys.argv[1]
    os.makedirs(outdir, exist_ok=True)
    write_if_changed(os.path.join(outdir, "interfaces-gen.h"), gen_interfaces())
    write_if_changed(os.path.join(outdir, "catalogue-gen.h"), gen_descriptors())
    write_if_changed(os.path.join(outdir, "errors-gen.h"), gen_errors())


if __name__ == "__main__":
    main()
