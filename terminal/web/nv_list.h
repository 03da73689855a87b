#pragma once
// A list of named values: a request's cookies and the fields of a posted
// form. Entries keep the order they were added in and names may repeat. The
// list owns a copy of every name; values belong to the caller, who frees
// them (the list never does). Header and entries carry magic numbers so
// that freeing a record that is not (or no longer) a list is refused.
#include <cstdint>

inline constexpr uint32_t NV_LIST_MAGIC = 0x7654F323;
inline constexpr uint32_t NV_NODE_MAGIC = 0x475833FF;

struct nv_node {
    uint32_t magic;  // NV_NODE_MAGIC while the entry is valid
    nv_node* next;   // null at the end
    char* name;      // the list's own heap copy
    char* value;     // the caller's, or null
};

struct nv_list {
    uint32_t magic;  // NV_LIST_MAGIC while the list is valid
    nv_node* first;  // null when empty
};

// An empty list, or null when memory is short.
nv_list* nv_new();
// Appends an entry with a copy of `name`; its 1-based position, or 0 when
// the list is not valid or memory is short.
int nv_add(nv_list* list, const char* name, char* value);
// The first entry named `name` (exact case): its name, or null. The
// iterator is set to the entry after it, the value out to its value.
const char* nv_find(nv_list* list, const char* name, nv_node** iterator = nullptr, char** value = nullptr);
// The first entry's name, or null when empty; the iterator is set to the
// second entry.
const char* nv_first(nv_list* list, nv_node** iterator, char** value = nullptr);
// The name of the entry the iterator holds, or null at the end; advances it.
const char* nv_next(nv_list* list, nv_node** iterator, char** value = nullptr);
// Frees a valid entry and its name: 0, or nonzero (nothing freed) when its
// magic is wrong.
int nv_node_free(nv_node* node);
// Frees every valid entry and the header; nothing when the list's magic is
// wrong. Values are not freed.
void nv_free(nv_list* list);
