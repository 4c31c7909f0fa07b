# Every change this code base makes to the script interpreter's source, in
# one list. The build compiles the amalgamated source of duktape-dev
# (/usr/share/duktape) as C++ through our configuration header
# (platform/dukglue/DuktapeConfig.h, which also says why each option is
# set); what no configuration option reaches is edited here, in a copy of
# the source made in the build folder, never in the installed file.
#
# The edits were made against one release of the interpreter: configure
# stops on any other (its version and the commit it was cut from, read from
# duktape.h), and on a source where an edit's anchor does not stand exactly
# once. A new release means reading its source for the places below and for
# new ones of the same kind before the version here is changed.
#
# Each edit keeps the interpreter's own text and points it at a function or
# macro of ours; the functions are defined next to the interpreter
# (platform/dukglue/Duktape.cpp) and declared in DuktapeConfig.h:
#
#   prototype-links       how many links of a prototype chain (or nested
#                         scopes) one lookup may go up: DUKGLUE_PROTOTYPE_LINKS
#                         (64) instead of 10,000, at which one read of a hole
#                         cost as much as ten thousand reads
#   prototype-links-text  the error such a lookup ends with, naming the bound
#   argument-lists        the argument list apply, Reflect.apply and
#                         Reflect.construct unpack is checked as a walk is
#                         (DUKGLUE_ARGUMENT_LIST_CHECK)
#   array-index-number    an array read by a number that is no index converts
#                         nothing out of range (the fast path converted any
#                         number, NaN or 1e300, to a 32-bit index first: a
#                         conversion out of range is undefined)
#   heap-fields           what we keep per heap (DukglueHeapExtra): the mark
#                         stack, the key of the string hash, how it ends
#   mark-stack-defer      a collection that reaches the marking's recursion
#                         limit keeps the object on a stack of ours
#                         (dukglue_mark_later) instead of flagging it for a
#                         rescan of the whole heap: a rescan per 256 levels
#                         made one collection quadratic in a list's length
#   mark-stack-drain      the outermost marking call marks what was kept
#                         (dukglue_mark_drain), so every collection is linear
#                         in what the heap holds; the rescan remains for when
#                         the stack cannot grow
#   hash-key              each heap draws a random key for its string hash
#                         (dukglue_heap_key), before its first string
#   hash-every-byte       strings are hashed with that key over every byte
#                         (dukglue_hash_string, SipHash-1-3): the
#                         interpreter's own hash read a long string at every
#                         few bytes, so strings that differ elsewhere shared
#                         one chain of the string table and of an object's
#                         table, and a script could make every lookup of them
#                         walk all of them
#   enumeration-sort      the keys an enumeration orders (for-in, Object.keys
#                         and the like, numeric keys first) are sorted first
#                         by a stable merge sort (dukglue_sort_keys); the
#                         interpreter's insertion sort then finds them in
#                         order (one pass), where keys given in reverse cost
#                         it the square of their number
#   enumeration-walk      an enumeration (for-in, and the listings built on
#                         it) checks the keys it would list along the whole
#                         prototype chain before it lists any
#                         (DUKGLUE_ENUMERATION_CHECK): each costs a table
#                         insert, and the same keys on every link of a long
#                         chain of big objects made one for-in a walk of
#                         millions
#   proxy-keys-walk       the keys a Proxy's ownKeys trap answers are checked
#                         as such a walk before they are read
#                         (DUKGLUE_PROXY_KEYS_CHECK)
#   drop-whole-gcs        a heap dropped whole (DukglueHeapExtra::dropWhole:
#   drop-whole-gcs-end    a guest heap, whose scripts have no finalizers)
#                         ends without the three collections that run its
#                         finalizers first ...
#   drop-whole-finalizers ... and without the walk that calls the finalizers
#                         of what is still reachable: its memory is freed
#                         block by block, nothing else
#   heap-scans-counted    each scan of the whole heap the marking falls back
#                         to is counted (DukglueHeapExtra::heapScans), and
#   key-order-counted     each comparison the interpreter's own ordering of
#                         an enumeration's keys makes
#                         (DukglueHeapExtra::keyComparisons): what those two
#                         cost is their number, which dukglue_heap_work tells
#   heap-release          what we keep per heap goes with it
#                         (dukglue_heap_release)
#   stop-text             the error that unwinds a stopped call says why it
#                         was stopped (dukglue_stop_text): "execution
#                         timeout" for its budget, what was counted for any
#                         other stop (a guest heap's bound of blocks, its
#                         memory, a native's reason), where the interpreter
#                         said "execution timeout" for all of them

set(duktape_release 20700)
set(duktape_release_commit "03d4d728f8365021de6955c649e6dcd05dcca99f")
file(STRINGS ${DUKTAPE_SOURCE_DIR}/duktape.h duktape_version_line REGEX "^#define DUK_VERSION +[0-9]+L$")
file(STRINGS ${DUKTAPE_SOURCE_DIR}/duktape.h duktape_commit_line REGEX "^#define DUK_GIT_COMMIT +\"[0-9a-f]+\"$")
string(REGEX REPLACE ".* ([0-9]+)L$" "\\1" duktape_version "${duktape_version_line}")
string(REGEX REPLACE ".*\"([0-9a-f]+)\"$" "\\1" duktape_commit "${duktape_commit_line}")
if(NOT duktape_version STREQUAL duktape_release OR NOT duktape_commit STREQUAL duktape_release_commit)
  message(FATAL_ERROR "${DUKTAPE_SOURCE_DIR} holds duktape ${duktape_version} (commit ${duktape_commit}); "
    "the edits of platform/dukglue/DuktapeEdits.cmake were made for ${duktape_release} "
    "(commit ${duktape_release_commit}): check each of them, and the new source for places of the same kind, "
    "before changing the version there")
endif()

set(duktape_source ${DUKTAPE_SOURCE_DIR}/duktape.c)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${duktape_source} ${DUKTAPE_SOURCE_DIR}/duktape.h
  ${CMAKE_CURRENT_LIST_FILE})
file(READ ${duktape_source} duktape_text)

# duktape_edit(NAME from to): `from`, found exactly once in the source,
# becomes `to`.
function(duktape_edit name from to)
  string(FIND "${duktape_text}" "${from}" at)
  string(FIND "${duktape_text}" "${from}" last REVERSE)
  if(at EQUAL -1 OR NOT at EQUAL last)
    message(FATAL_ERROR "${duktape_source}: the anchor of the edit ${name} does not stand there exactly once "
      "(platform/dukglue/DuktapeEdits.cmake)")
  endif()
  string(REPLACE "${from}" "${to}" replaced "${duktape_text}")
  set(duktape_text "${replaced}" PARENT_SCOPE)
endfunction()

duktape_edit(prototype-links
  "\n#define DUK_HOBJECT_PROTOTYPE_CHAIN_SANITY 10000L\n"
  "\n#define DUK_HOBJECT_PROTOTYPE_CHAIN_SANITY DUKGLUE_PROTOTYPE_LINKS\n")
duktape_edit(prototype-links-text
  "\n#define DUK_STR_PROTOTYPE_CHAIN_LIMIT           \"prototype chain limit\"\n"
  "\n#define DUK_STR_PROTOTYPE_CHAIN_LIMIT DUKGLUE_PROTOTYPE_LINKS_TEXT\n")
duktape_edit(argument-lists
  "\nDUK_INTERNAL duk_idx_t duk_unpack_array_like(duk_hthread *thr, duk_idx_t idx) {\n\tduk_tval *tv;\n"
  "\nDUK_INTERNAL duk_idx_t duk_unpack_array_like(duk_hthread *thr, duk_idx_t idx) {\n\tduk_tval *tv;\n\tDUKGLUE_ARGUMENT_LIST_CHECK(thr, idx);\n")
duktape_edit(array-index-number
  "\tdbl = DUK_TVAL_GET_NUMBER(tv);\n\tidx = (duk_uint32_t) dbl;\n"
  "\tdbl = DUK_TVAL_GET_NUMBER(tv);\n\tif (!(dbl >= 0.0 && dbl <= 4294967295.0)) {\n\t\treturn DUK__NO_ARRAY_INDEX;\n\t}\n\tidx = (duk_uint32_t) dbl;\n")
duktape_edit(heap-fields
  "\tduk_uint_t ms_recursion_depth;\n"
  "\tduk_uint_t ms_recursion_depth;\n\tDukglueHeapExtra dukglue;\n")
duktape_edit(mark-stack-defer
  "\tif (heap->ms_recursion_depth >= DUK_USE_MARK_AND_SWEEP_RECLIMIT) {\n"
  "\tif (heap->ms_recursion_depth >= DUK_USE_MARK_AND_SWEEP_RECLIMIT) {\n\t\tif (dukglue_mark_later(heap, h)) {\n\t\t\treturn;\n\t\t}\n")
duktape_edit(mark-stack-drain
  "\tDUK_ASSERT(heap->ms_recursion_depth > 0);\n\theap->ms_recursion_depth--;\n}\n"
  "\tDUK_ASSERT(heap->ms_recursion_depth > 0);\n\theap->ms_recursion_depth--;\n\tif (heap->ms_recursion_depth == 0) {\n\t\tdukglue_mark_drain(heap);\n\t}\n}\n")
duktape_edit(hash-key
  "\tres->hash_seed = (duk_uint32_t) (duk_uintptr_t) res;\n"
  "\tres->hash_seed = (duk_uint32_t) (duk_uintptr_t) res;\n\tdukglue_heap_key(res);\n")
duktape_edit(hash-every-byte
  "DUK_INTERNAL duk_uint32_t duk_heap_hashstring(duk_heap *heap, const duk_uint8_t *str, duk_size_t len) {\n\tduk_uint32_t hash;\n\tduk_size_t step;\n"
  "DUK_INTERNAL duk_uint32_t duk_heap_hashstring(duk_heap *heap, const duk_uint8_t *str, duk_size_t len) {\n\treturn dukglue_hash_string(heap, str, len);\n}\nDUK_LOCAL duk_uint32_t duk__replaced_hashstring(duk_heap *heap, const duk_uint8_t *str, duk_size_t len) {\n\tduk_uint32_t hash;\n\tduk_size_t step;\n")
duktape_edit(enumeration-sort
  "DUK_LOCAL void duk__sort_enum_keys_es6(duk_hthread *thr, duk_hobject *h_obj, duk_int_fast32_t idx_start, duk_int_fast32_t idx_end) {\n"
  "DUK_LOCAL void duk__sort_enum_keys_es6(duk_hthread *thr, duk_hobject *h_obj, duk_int_fast32_t idx_start, duk_int_fast32_t idx_end) {\n\tdukglue_sort_keys(thr, h_obj, idx_start, idx_end);\n")
duktape_edit(enumeration-walk
  "\tcurr = enum_target;\n\tsort_start_index = DUK__ENUM_START_INDEX;\n"
  "\tDUKGLUE_ENUMERATION_CHECK(thr, enum_target, enum_flags);\n\tcurr = enum_target;\n\tsort_start_index = DUK__ENUM_START_INDEX;\n")
duktape_edit(proxy-keys-walk
  "\tlen = (duk_uarridx_t) duk_get_length(thr, -1);\n\tidx = 0;\n\tduk_push_array(thr);\n"
  "\tDUKGLUE_PROXY_KEYS_CHECK(thr, -1);\n\tlen = (duk_uarridx_t) duk_get_length(thr, -1);\n\tidx = 0;\n\tduk_push_array(thr);\n")
duktape_edit(drop-whole-gcs
  "\tDUK_D(DUK_DPRINT(\"forced gc #1 in heap destruction\"));\n"
  "\tif (!heap->dukglue.dropWhole) {\n\tDUK_D(DUK_DPRINT(\"forced gc #1 in heap destruction\"));\n")
duktape_edit(drop-whole-gcs-end
  "\tduk_heap_mark_and_sweep(heap, 0); /* Skip finalizers; queue finalizable objects to heap_allocated. */\n"
  "\tduk_heap_mark_and_sweep(heap, 0); /* Skip finalizers; queue finalizable objects to heap_allocated. */\n\t}\n")
duktape_edit(drop-whole-finalizers
  "\tduk__free_run_finalizers(heap);\n"
  "\tif (!heap->dukglue.dropWhole) {\n\t\tduk__free_run_finalizers(heap);\n\t}\n")
duktape_edit(heap-scans-counted
  "\t\tDUK_HEAP_CLEAR_MARKANDSWEEP_RECLIMIT_REACHED(heap);\n"
  "\t\tDUK_HEAP_CLEAR_MARKANDSWEEP_RECLIMIT_REACHED(heap);\n\t\theap->dukglue.heapScans++;\n")
duktape_edit(key-order-counted
  "\t\t\tif (duk__sort_compare_es6(h_insert, h_curr, val_curr)) {\n"
  "\t\t\tthr->heap->dukglue.keyComparisons++;\n\t\t\tif (duk__sort_compare_es6(h_insert, h_curr, val_curr)) {\n")
duktape_edit(heap-release
  "\theap->free_func(heap->heap_udata, heap);\n}\n"
  "\tdukglue_heap_release(heap);\n\theap->free_func(heap->heap_udata, heap);\n}\n")

duktape_edit(stop-text
  "\t\tDUK_ERROR_RANGE(thr, \"execution timeout\");\n"
  "\t\tDUK_ERROR_RANGE(thr, dukglue_stop_text());\n")

set(duktape_edited ${CMAKE_CURRENT_BINARY_DIR}/duktape/duktape.c)
file(WRITE ${duktape_edited}.new "${duktape_text}")
file(COPY_FILE ${duktape_edited}.new ${duktape_edited} ONLY_IF_DIFFERENT)
file(REMOVE ${duktape_edited}.new)
