#!/bin/sh
# The product exports its external interfaces and nothing else: every defined dynamic symbol must be
# one of the allowed names with the allowed binding, and Node-API stays undefined (the runtime that
# loads the library provides it).
#   exports_check.sh path/to/libpictavo.so
set -eu
lib=${1:?usage: exports_check.sh libpictavo.so}
[ -f "$lib" ] || { echo "no such library: $lib" >&2; exit 1; }

status=0
defined=$(nm -DC --defined-only "$lib")
[ -n "$defined" ] || { echo "$lib defines no dynamic symbols" >&2; exit 1; }

# "<kinds> <demangled name>": the nm kinds that each allowed name may have.
allowed='T std::terminate()
T std::get_terminate()
T std::set_terminate(void (*)())
TW autoLinkTavrinTurboModulesV1
W IxorGetDsoObject2
W utils::json::JsonContainer::~JsonContainer()
W utils::json::JsonContainer::KeyIterator::~KeyIterator()
V vtable for utils::json::JsonContainer
V vtable for utils::json::JsonContainer::KeyIterator
V typeinfo for utils::json::JsonContainer
V typeinfo for utils::json::JsonContainer::KeyIterator
V typeinfo name for utils::json::JsonContainer
V typeinfo name for utils::json::JsonContainer::KeyIterator
V typeinfo for std::vector<utils::json::JsonContainer, std::allocator<utils::json::JsonContainer> >
V typeinfo name for std::vector<utils::json::JsonContainer, std::allocator<utils::json::JsonContainer> >'

list=$(mktemp)
trap 'rm -f "$list"' EXIT
echo "$defined" > "$list"
# Each line of nm: address, kind, name (the name may hold blanks). A destructor's complete and base
# object symbols share one demangled name.
while IFS= read -r line; do
  kind=$(echo "$line" | awk '{print $2}')
  name=$(echo "$line" | cut -d' ' -f3-)
  kinds=$(echo "$allowed" | awk -v n="$name" '{k=$1; $1=""; sub(/^ /, ""); if ($0 == n) {print k; exit}}')
  if [ -z "$kinds" ]; then
    echo "not an allowed export: $kind $name" >&2
    status=1
  else
    case "$kinds" in
      *"$kind"*) ;;
      *) echo "wrong binding for $name: $kind (allowed: $kinds)" >&2; status=1 ;;
    esac
  fi
done < "$list"

# Every external interface is there.
names=$(echo "$defined" | cut -d' ' -f3-)
echo "$allowed" | while IFS= read -r entry; do
  name=${entry#* }
  if ! echo "$names" | grep -q -x -F "$name"; then
    echo "missing export: $name" >&2
    exit 1
  fi
done || status=1

# Node-API: referenced only, never defined here.
if echo "$defined" | grep -q ' napi_'; then
  echo "defines Node-API symbols:" >&2
  echo "$defined" | grep ' napi_' >&2
  status=1
fi
undefined_napi=$(nm -D --undefined-only "$lib" | grep -c ' napi_' || true)

# Every registration section is there under its exact name, entries or not.
sections=$(readelf -SW "$lib")
for section in .ixor_GetErrorIndex .ixor_GetErrDesc .ixor_GetErrHandlers .ixor_GetCompIndex .ixor_GetCompReg \
               .ixor_GetTypeBlobs .ixor_GetTestList; do
  if ! echo "$sections" | grep -q -F " $section "; then
    echo "missing section $section" >&2
    status=1
  fi
done

if [ "$status" -eq 0 ]; then
  echo "exports of $(basename "$lib"): $(echo "$defined" | wc -l) allowed symbols, $undefined_napi Node-API references left undefined"
fi
exit "$status"
