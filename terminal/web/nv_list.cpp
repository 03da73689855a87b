// The named-value list on the kernel's heap.
#include "terminal/web/nv_list.h"

#include <cstring>

#include "kernel/rtos.h"

nv_list* nv_new() {
    auto* list = static_cast<nv_list*>(kcalloc(1, sizeof(nv_list)));
    if (list) list->magic = NV_LIST_MAGIC;
    return list;
}

// On a 0 return `value` still belongs to the caller, which is why take_cookies frees its copy
// then.
int nv_add(nv_list* list, const char* name, char* value) {
    if (!list || list->magic != NV_LIST_MAGIC) return 0;
    // The zeroed memory leaves `next` null, which ends the list at the new entry.
    auto* node = static_cast<nv_node*>(kcalloc(1, sizeof(nv_node)));
    if (!node) return 0;
    node->magic = NV_NODE_MAGIC;
    node->name = kstrdup(name);
    if (!node->name) {
        node->magic = 0;
        kfree(node);
        return 0;
    }
    node->value = value;
    int position = 1;
    // `link` is the pointer to fill in, so an empty list needs no special case; with two entries
    // present the walk stops at the second one's `next` and `position` is 3.
    nv_node** link = &list->first;
    while (*link) {
        link = &(*link)->next;
        ++position;
    }
    *link = node;
    return position;
}

namespace {

// Hands out the entry `node` (null at the end) and moves the iterator past it.
const char* take(nv_node* node, nv_node** iterator, char** value) {
    if (iterator) *iterator = node ? node->next : nullptr;
    if (!node) return nullptr;
    // With no entry `value` is left untouched, so callers such as do_login set theirs to null
    // first.
    if (value) *value = node->value;
    return node->name;
}

}  // namespace

const char* nv_find(nv_list* list, const char* name, nv_node** iterator, char** value) {
    nv_node* node = list ? list->first : nullptr;
    while (node && std::strcmp(node->name, name) != 0) node = node->next;
    return take(node, iterator, value);
}

const char* nv_first(nv_list* list, nv_node** iterator, char** value) {
    return take(list ? list->first : nullptr, iterator, value);
}

// `*iterator` is passed by value, so take() still has the current entry while it overwrites the
// iterator.
const char* nv_next(nv_list*, nv_node** iterator, char** value) { return take(*iterator, iterator, value); }

int nv_node_free(nv_node* node) {
    if (!node || node->magic != NV_NODE_MAGIC) return 1;
    node->magic = 0;
    kfree(node->name);
    kfree(node);
    return 0;
}

// Values must be freed before this call, as web_request_free_cookies does, because the entries are
// the way to reach them.
void nv_free(nv_list* list) {
    if (!list || list->magic != NV_LIST_MAGIC) return;
    nv_node* node = list->first;
    // An entry with a wrong magic is not ours to free, nor to follow.
    while (node && node->magic == NV_NODE_MAGIC) {
        // Read before the entry is freed.
        nv_node* next = node->next;
        nv_node_free(node);
        node = next;
    }
    list->magic = 0;
    kfree(list);
}
