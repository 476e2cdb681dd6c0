// ZuJson::Node: the tree behind every ZuJson, private to libzuheap.
//
// Each ZuJson points at one Node. Values that hold nothing share one immutable node
// (emptyNode), so that creating, moving from and clearing a value never allocates; every
// operation that changes a value first gives it a node of its own (edit). All other nodes
// are owned by exactly one ZuJson, and children are ZuJson values themselves.
//
// The walks over a tree (copy, destroy, compare, write) keep their own stacks instead of
// recursing, because a tree built by hand may be nested far deeper than the call stack.
//
// The node is not part of the library's interface, so none of its symbols are exported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zu/zu_json.h"

struct __attribute__((visibility("hidden"))) ZuJson::Node {
    using Member = std::pair<std::wstring, ZuJson>;

    ZuJsonType type = JSON_NULL_TYPE;
    bool boolean = false;
    std::int64_t integer = 0;
    double real = 0.0;
    std::wstring text;
    std::vector<ZuJson> elements;  // JSON_ARRAY_TYPE
    std::vector<Member> members;   // JSON_OBJECT_TYPE, in insertion order, keys unique
    Node* nextDoomed = nullptr;    // links the nodes waiting to be freed in destroy()

    // The node shared by all values that hold nothing. It is never written and never freed.
    static Node* emptyNode();

    // Read access to the node of a value.
    static const Node& view(const ZuJson& value) { return *value.node_; }
    // Write access: a value still on the shared empty node first gets a node of its own.
    static Node& edit(ZuJson& value);
    // Takes the node out of a value, leaving the value empty; null when it had none of its
    // own. The caller owns the returned node.
    static Node* release(ZuJson& value) noexcept;

    // A deep copy of a tree; the shared empty node when the tree holds nothing.
    static Node* copy(const Node* root);
    // Frees a tree (nothing for the shared empty node).
    static void destroy(Node* root) noexcept;
    // Deep equality of two trees.
    static bool equal(const Node* left, const Node* right);

    // The member named key, or null.
    const ZuJson* find(std::wstring_view key) const;
    ZuJson* find(std::wstring_view key);

private:
    static bool sameShallow(const Node& left, const Node& right);
    void copyShallow(const Node& from);
};
